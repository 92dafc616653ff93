// Runs one or more programs one after another, each started by posix_spawn without a shell,
// and prints one line: the exit status (of the first that failed, else 0), the nanoseconds
// from the first start to the last end, and the largest peak RSS of them in KiB.
//   timed_run [-e] [-t SECONDS] PROGRAM ARG... [--then PROGRAM ARG...]...
// The programs' standard output and, unless -e, their standard error go to /dev/null. A run
// that outlasts SECONDS is killed and reported with status 124, as timeout(1) does.
//
// The peak RSS of a process started from a large one would start at its parent's (exec records
// the old address space's high-water mark), so the benchmark starts its commands from this
// small static program rather than from its Python driver.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

// The child a timeout kills; only the SIGALRM handler and the loop below touch it.
static volatile pid_t running = 0;
static volatile sig_atomic_t timed_out = 0;

static void on_alarm(int signal_number) {
    (void)signal_number;
    timed_out = 1;
    if (running > 0) kill(running, SIGKILL);
}

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Starts argv[0] with argv and waits for it; fills its peak RSS; returns its status as a shell
// reports it (128 + signal when killed), 127 when it could not start.
static int run_one(char **argv, int keep_stderr, long *rss_kib) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!keep_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int error = posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fprintf(stderr, "timed_run: %s: %s\n", argv[0], strerror(error));
        return 127;
    }
    running = pid;
    int status;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("timed_run: wait4");
            exit(2);
        }
    }
    running = 0;
    if (usage.ru_maxrss > *rss_kib) *rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

int main(int argc, char **argv) {
    int keep_stderr = 0, opt;
    unsigned seconds = 0;
    while ((opt = getopt(argc, argv, "+et:")) != -1) {
        if (opt == 'e') keep_stderr = 1;
        else if (opt == 't') seconds = (unsigned)strtoul(optarg, NULL, 10);
        else return 2;
    }
    if (optind >= argc) {
        fputs("usage: timed_run [-e] [-t SECONDS] PROGRAM ARG... [--then PROGRAM ARG...]...\n",
              stderr);
        return 2;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, NULL);
    if (seconds > 0) alarm(seconds);

    long rss_kib = 0;
    int status = 0;
    long long start = now_ns();
    for (int first = optind; first < argc && status == 0 && !timed_out;) {
        int end = first;
        while (end < argc && strcmp(argv[end], "--then") != 0) end++;
        argv[end < argc ? end : argc] = NULL;
        status = run_one(argv + first, keep_stderr, &rss_kib);
        first = end + 1;
    }
    long long elapsed = now_ns() - start;
    if (timed_out) status = 124;
    printf("%d %lld %ld\n", status, elapsed, rss_kib);
    return 0;
}
