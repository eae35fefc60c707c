#include <cstdio>

int main() {
  std::fprintf(stderr, "nrv_assist: not built yet\n");
  return 1;
}
