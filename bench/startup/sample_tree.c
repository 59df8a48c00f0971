/* Runs one program and measures it with all the processes it brings, for the start-up
 * benchmark:
 *   sample_tree CGROUP|- COMMAND [ARGS...]
 * Members are the program and its descendants, every process whose HOME is this one's
 * (helpers that re-parent away still use the run's profile) and, when CGROUP names a
 * new cgroup-v1 cpuacct folder, everything in it. Every 50 ms it sums the members' PSS
 * and RSS (smaps_rollup) and keeps the peaks. On SIGUSR1 it takes a last sample, prints
 *   <start ns, CLOCK_REALTIME> <peak PSS kB> <peak RSS kB> <CPU ms> <processes>
 * ends every member (SIGTERM, SIGKILL after 3 s), and exits. CPU is the cgroup's total
 * when there is one (it keeps the time of processes that have ended), else the sum of
 * the last time seen of each member; processes are those alive at the last sample. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxProcs = 4096 };

struct proc {
  int pid;
  int ppid;
  unsigned long long start; /* clock ticks after boot: tells a reused pid apart */
  unsigned long long cpu_ticks;
  char state;
};

struct seen {
  int pid;
  unsigned long long start;
  unsigned long long cpu_ticks;
};

static volatile sig_atomic_t stop_requested;
static const char* home;
static char cgroup_procs[4096];
static struct seen seen[kMaxProcs];
static int seen_count;

static void on_signal(int sig) {
  (void)sig;
  stop_requested = 1;
}

static long long now_ns(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static ssize_t read_file(const char* path, char* buf, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  while (used + 1 < size) {
    ssize_t n = read(fd, buf + used, size - 1 - used);
    if (n <= 0) break;
    used += (size_t)n;
  }
  close(fd);
  buf[used] = '\0';
  return (ssize_t)used;
}

static int read_proc(int pid, struct proc* p) {
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  if (read_file(path, buf, sizeof buf) <= 0) return 0;
  char* rest = strrchr(buf, ')'); /* the command name may hold spaces and parentheses */
  if (!rest) return 0;
  unsigned long long utime = 0, stime = 0;
  /* state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
   * cutime cstime priority nice threads itrealvalue starttime */
  if (sscanf(rest + 2,
             "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu",
             &p->state, &p->ppid, &utime, &stime, &p->start) != 5) {
    return 0;
  }
  p->pid = pid;
  p->cpu_ticks = utime + stime;
  return 1;
}

static int read_home_matches(int pid) {
  static char buf[65536];
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/environ", pid);
  ssize_t n = read_file(path, buf, sizeof buf);
  size_t home_len = strlen(home);
  for (ssize_t at = 0; at < n; at += (ssize_t)strlen(buf + at) + 1) {
    if (strncmp(buf + at, "HOME=", 5) == 0) {
      return strlen(buf + at + 5) == home_len && memcmp(buf + at + 5, home, home_len) == 0;
    }
  }
  return 0;
}

/* Whether a process's HOME is the run's, remembered per process (pid and start time):
 * reading every environment 20 times a second would make the sampler a load of its own. */
static int has_our_home(const struct proc* p) {
  enum { kSlots = 8192 };
  static struct {
    int pid;
    unsigned long long start;
    char matches;
  } cache[kSlots];
  unsigned slot = (unsigned)p->pid % kSlots;
  for (unsigned probe = 0; probe < kSlots; probe++, slot = (slot + 1) % kSlots) {
    if (cache[slot].pid == p->pid && cache[slot].start == p->start) return cache[slot].matches;
    if (cache[slot].pid == 0 || cache[slot].pid == p->pid) break;
  }
  int matches = read_home_matches(p->pid);
  cache[slot].pid = p->pid;
  cache[slot].start = p->start;
  cache[slot].matches = (char)matches;
  return matches;
}

/* The pids in the run's cgroup, read once per sample. */
static int cgroup_pids[kMaxProcs];
static int cgroup_pid_count;

static void read_cgroup(void) {
  static char buf[65536];
  cgroup_pid_count = 0;
  if (!cgroup_procs[0] || read_file(cgroup_procs, buf, sizeof buf) <= 0) return;
  for (char* line = strtok(buf, "\n"); line && cgroup_pid_count < kMaxProcs;
       line = strtok(NULL, "\n")) {
    cgroup_pids[cgroup_pid_count++] = atoi(line);
  }
}

static int in_cgroup(int pid) {
  for (int i = 0; i < cgroup_pid_count; i++) {
    if (cgroup_pids[i] == pid) return 1;
  }
  return 0;
}

/* The members alive now (zombies are over); returns how many. */
static int members(int root, struct proc* out) {
  static struct proc all[kMaxProcs];
  int count = 0;
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  for (struct dirent* e; (e = readdir(dir)) && count < kMaxProcs;) {
    int pid = atoi(e->d_name);
    if (pid > 0 && pid != getpid() && read_proc(pid, &all[count]) && all[count].state != 'Z') {
      count++;
    }
  }
  closedir(dir);
  read_cgroup();

  static char member[kMaxProcs];
  for (int i = 0; i < count; i++) {
    member[i] = all[i].pid == root || in_cgroup(all[i].pid) || has_our_home(&all[i]);
  }
  /* Descendants of members, until nothing changes. */
  for (int grown = 1; grown;) {
    grown = 0;
    for (int i = 0; i < count; i++) {
      if (member[i]) continue;
      for (int j = 0; j < count; j++) {
        if (member[j] && all[j].pid == all[i].ppid) {
          member[i] = grown = 1;
          break;
        }
      }
    }
  }
  int n = 0;
  for (int i = 0; i < count; i++) {
    if (member[i]) out[n++] = all[i];
  }
  return n;
}

static void remember_cpu(const struct proc* p) {
  for (int i = 0; i < seen_count; i++) {
    if (seen[i].pid == p->pid && seen[i].start == p->start) {
      seen[i].cpu_ticks = p->cpu_ticks;
      return;
    }
  }
  if (seen_count < kMaxProcs) seen[seen_count++] = (struct seen){p->pid, p->start, p->cpu_ticks};
}

static void memory_of(int pid, long long* pss, long long* rss) {
  char path[64], buf[4096];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  if (read_file(path, buf, sizeof buf) <= 0) return;
  char* at;
  if ((at = strstr(buf, "\nRss:"))) *rss += atoll(at + 5);
  if ((at = strstr(buf, "\nPss:"))) *pss += atoll(at + 5);
}

static long long cgroup_cpu_ns(const char* dir) {
  char path[4200], buf[64];
  snprintf(path, sizeof path, "%s/cpuacct.usage", dir);
  return read_file(path, buf, sizeof buf) > 0 ? atoll(buf) : -1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s CGROUP|- COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  home = getenv("HOME");
  if (!home || !*home) {
    fprintf(stderr, "sample_tree: HOME must name the run's profile\n");
    return 2;
  }
  const char* cgroup = strcmp(argv[1], "-") == 0 ? NULL : argv[1];
  if (cgroup) {
    if (mkdir(cgroup, 0755) != 0 && errno != EEXIST) {
      cgroup = NULL; /* no cgroups here: the process tree and HOME still find the members */
    } else {
      snprintf(cgroup_procs, sizeof cgroup_procs, "%s/cgroup.procs", cgroup);
    }
  }

  struct sigaction action = {0};
  action.sa_handler = on_signal;
  sigaction(SIGUSR1, &action, NULL);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);

  const long long start = now_ns(CLOCK_REALTIME);
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    if (cgroup) {
      FILE* f = fopen(cgroup_procs, "w");
      if (f) {
        fprintf(f, "%d\n", getpid());
        fclose(f);
      }
    }
    dup2(STDERR_FILENO, STDOUT_FILENO); /* stdout carries the figures alone */
    signal(SIGUSR1, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }

  static struct proc now[kMaxProcs];
  long long peak_pss = 0, peak_rss = 0;
  int alive = 0;
  for (int last = 0; !last;) {
    last = stop_requested;
    waitpid(child, NULL, WNOHANG); /* a program that ended early is no zombie member */
    alive = members(child, now);
    long long pss = 0, rss = 0;
    for (int i = 0; i < alive; i++) {
      memory_of(now[i].pid, &pss, &rss);
      remember_cpu(&now[i]);
    }
    if (pss > peak_pss) peak_pss = pss;
    if (rss > peak_rss) peak_rss = rss;
    if (!last) {
      struct timespec interval = {0, 50 * 1000 * 1000};
      nanosleep(&interval, NULL);
    }
  }

  long long cpu_ns = cgroup ? cgroup_cpu_ns(cgroup) : -1;
  if (cpu_ns < 0) {
    unsigned long long ticks = 0;
    for (int i = 0; i < seen_count; i++) ticks += seen[i].cpu_ticks;
    cpu_ns = (long long)(ticks * (1000000000ULL / (unsigned long long)sysconf(_SC_CLK_TCK)));
  }
  printf("%lld %lld %lld %lld %d\n", start, peak_pss, peak_rss, cpu_ns / 1000000, alive);
  fflush(stdout);

  /* End every member, then give stragglers SIGKILL. */
  const long long deadline = now_ns(CLOCK_MONOTONIC) + 3000000000LL;
  for (int signal_to_send = SIGTERM;;) {
    int n = members(child, now);
    if (n == 0) break;
    if (signal_to_send == SIGTERM && now_ns(CLOCK_MONOTONIC) > deadline) signal_to_send = SIGKILL;
    for (int i = 0; i < n; i++) kill(now[i].pid, signal_to_send);
    waitpid(child, NULL, WNOHANG);
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  waitpid(child, NULL, 0);
  /* A process that ended stays in the cgroup until its parent reaps it. */
  for (int tries = 0; cgroup && rmdir(cgroup) != 0 && errno == EBUSY && tries < 100; tries++) {
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  return 0;
}
