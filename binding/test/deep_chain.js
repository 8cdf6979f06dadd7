'use strict';
// A real fork chain `depth` processes deep (each a shell waiting for the next,
// the last a sleep), as a busy build or a runaway script leaves on a machine:
// whatever walks or prints process trees must survive it. The chain is its
// own process group, ended by its id; left behind, it ends by itself within
// ten minutes.
const { spawn } = require('child_process');

const LEVEL = 'if [ "$1" -gt 1 ]; then sh -c "$LEVEL" sh $(($1 - 1)); ' +
  'else echo ready; exec sleep 600; fi; exit 0';

function startChain(depth) {
  const root = spawn('sh', ['-c', LEVEL, 'sh', String(depth)],
    { detached: true, stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, LEVEL } });
  const stop = () => {
    try {
      process.kill(-root.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  };
  const ready = new Promise((resolve, reject) => {
    root.stdout.once('data', () => resolve({ pid: root.pid, depth, stop }));
    root.once('exit', (code, signal) => reject(new Error(`the chain ended before it was built: ${code ?? signal}`)));
  });
  return { ready, stop };
}

module.exports = { startChain };
