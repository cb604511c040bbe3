// Process entry of the Kiru desktop core.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
    std::puts("kiru 0.1.0");
    return 0;
  }
  std::fputs("usage: kiru [--version]\n", stderr);
  return 0;
}
