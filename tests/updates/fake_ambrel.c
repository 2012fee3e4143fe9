// A stand-in for the installed program and its launcher in the installer's tests: installed as
// "ambrel" it holds the single-instance socket as the program does and runs until SIGTERM; as
// "ambrel-supervise" it starts the "ambrel" beside it and passes SIGTERM on.
#define _GNU_SOURCE
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t child = 0;

static void pass_on(int sig) {
    if (child > 0) kill(child, sig);
}

int main(void) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 1;
    exe[n] = 0;
    const char* name = strrchr(exe, '/') + 1;
    if (strcmp(name, "ambrel-supervise") == 0) {
        char program[PATH_MAX];
        snprintf(program, sizeof program, "%s/ambrel", dirname(exe));
        signal(SIGTERM, pass_on);
        pid_t pid = fork();
        if (pid == 0) {
            execl(program, program, (char*)NULL);
            _exit(127);
        }
        child = pid;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        return 0;
    }
    // The lock is taken like the program takes it: an abstract name per user and display.
    const char* display = getenv("DISPLAY");
    char addr[100];
    snprintf(addr, sizeof addr, "Local\\AmbrelVoiceTyping.%u.%s", (unsigned)getuid(), display ? display : "");
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    size_t len = strlen(addr);
    memcpy(sa.sun_path + 1, addr, len);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, (struct sockaddr*)&sa, (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + len)) != 0)
        return 0;  // another copy holds it: hand over, as the program does
    listen(fd, 1);
    for (;;) pause();
}
