'use strict';
// A real fork chain, as a runaway script or a deep build leaves on a machine:
// whatever walks or prints process trees must survive it.
const { spawn } = require('child_process');

// A fork chain `levels` deep in a process group of its own: each level starts
// the next and waits for it; the last one becomes `sleep`. Resolves once the
// whole chain stands; stop() ends every level by the group id (left behind,
// the chain ends by itself within ten minutes).
async function startForkChain(levels) {
  // `; exit` keeps the shell from replacing itself with its last command.
  const script = 'if [ "$1" -gt 1 ]; then sh -c "$CHAIN" sh $(($1 - 1)); exit; fi; echo ready; exec sleep 600';
  const root = spawn('sh', ['-c', script, 'sh', String(levels)], {
    detached: true, stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, CHAIN: script },
  });
  const stop = () => { try { process.kill(-root.pid, 'SIGKILL'); } catch { /* already gone */ } };
  try {
    let text = '';
    for await (const chunk of root.stdout) {
      text += chunk;
      if (text.includes('ready')) break;
    }
  } catch (e) {
    stop();
    throw e;
  }
  return { pid: root.pid, stop };
}

module.exports = { startForkChain };
