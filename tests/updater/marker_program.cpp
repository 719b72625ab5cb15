// Stands in for Corvane in update tests: records that it was started, by which path, then exits.
#include <cstdio>
#include <cstdlib>

int main(int, char **argv) {
    const char *marker = std::getenv("CORVANE_TEST_MARKER");
    if (!marker)
        return 1;
    FILE *file = std::fopen(marker, "a");
    if (!file)
        return 1;
    std::fprintf(file, "started %s\n", argv[0]);
    std::fclose(file);
    return 0;
}
