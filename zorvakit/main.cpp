#include <cstdio>

int main() {
  std::fprintf(stderr, "zorvakit: not built yet\n");
  return 1;
}
