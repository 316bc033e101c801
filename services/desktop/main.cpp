// hollvane: a family photo archive.
#include <cstdio>

int main() {
  std::puts("hollvane");
  return 0;
}
