// peak_run REPORT PROGRAM [ARG...]: runs the program and writes the most memory it held (its
// peak resident size, in KiB) into REPORT; exits as the program did.
//
// Linux keeps a process's peak across exec, and a forked child starts with its parent's
// resident size as its peak: a test that forks patchkit itself would measure the test. This
// small program, started fresh by exec, forks patchkit from its own few pages.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) return 125;
    pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 125;
    FILE* report = std::fopen(argv[1], "w");
    if (!report) return 125;
    std::fprintf(report, "%ld\n", usage.ru_maxrss);
    std::fclose(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
