// Prints the numbers of the file descriptors open in this process, one per line.
#include <cstdio>
#include <fcntl.h>

int main() {
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            std::printf("%d\n", fd);
}
