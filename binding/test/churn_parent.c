/* A parent whose children move between its threads' children files: a
 * stream of short-lived threads each forks a long-lived child, lingers a
 * moment and exits, and the kernel then hands the child to another of the
 * parent's threads. The main thread keeps at most `limit` children, ending
 * the oldest. Every change is appended to the report file as one line:
 * "+PID" once the child exists, "-PID" before it is ended, so a reader knows
 * which children were alive at any moment it read the file.
 *
 * Usage: churn_parent REPORT_FILE [limit]. Ends on SIGTERM, with its
 * children; a child whose parent died ends by itself. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_CHILDREN 256

static int report_fd = -1;
static pid_t parent_pid;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pid_t children[MAX_CHILDREN]; /* oldest first */
static int child_count = 0;
static volatile sig_atomic_t stopping = 0;

static void report(char sign, pid_t pid) {
    char line[32];
    int length = snprintf(line, sizeof line, "%c%d\n", sign, (int)pid);
    /* O_APPEND: each line is one write, whole, in order. */
    if (write(report_fd, line, (size_t)length) != length) _exit(3);
}

static void pause_a_little(long max_us) {
    struct timespec t = {0, (rand() % max_us) * 1000L};
    nanosleep(&t, NULL);
}

static void* forking_thread(void* unused) {
    (void)unused;
    pthread_mutex_lock(&lock);
    pid_t pid = child_count < MAX_CHILDREN ? fork() : -1;
    if (pid == 0) {
        /* Lives until its parent (the whole thread group) is gone. */
        while (getppid() == parent_pid) {
            struct timespec t = {0, 200 * 1000 * 1000L};
            nanosleep(&t, NULL);
        }
        _exit(0);
    }
    if (pid > 0) {
        children[child_count++] = pid;
        report('+', pid);
    }
    pthread_mutex_unlock(&lock);
    /* Linger so that its exit, which moves the child to another thread,
     * falls at any moment of a reader's walk. */
    pause_a_little(2000);
    return NULL;
}

static void on_term(int sig) {
    (void)sig;
    stopping = 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int limit = argc > 2 ? atoi(argv[2]) : 8;
    if (limit < 1 || limit >= MAX_CHILDREN) return 2;
    report_fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (report_fd < 0) return 2;
    parent_pid = getpid();
    srand((unsigned)parent_pid);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_term;
    sigaction(SIGTERM, &action, NULL);

    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    while (!stopping) {
        pthread_t thread;
        if (pthread_create(&thread, &detached, forking_thread, NULL) != 0) {
            pause_a_little(1000);
            continue;
        }
        pause_a_little(1000);
        pthread_mutex_lock(&lock);
        while (child_count > limit) {
            pid_t oldest = children[0];
            memmove(children, children + 1, sizeof children[0] * (size_t)(--child_count));
            report('-', oldest);
            kill(oldest, SIGKILL);
            /* Any thread of the group may reap a child of another. */
            while (waitpid(oldest, NULL, 0) < 0 && errno == EINTR) {}
        }
        pthread_mutex_unlock(&lock);
    }
    pthread_mutex_lock(&lock);
    for (int i = 0; i < child_count; ++i) kill(children[i], SIGKILL);
    for (int i = 0; i < child_count; ++i) waitpid(children[i], NULL, 0);
    pthread_mutex_unlock(&lock);
    return 0;
}
