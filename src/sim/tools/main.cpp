// kelvra-sim: the simulated PC's tools in one executable, acting as the tool named by the file
// name it is started under.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string name = argc > 0 ? argv[0] : "";
  auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::fprintf(stderr, "kelvra-sim: %s is not simulated\n", name.c_str());
  return 1;
}
