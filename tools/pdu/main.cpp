#include <iostream>
#include <string>
#include <vector>

#include "pdu_tool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return pdulink::pdutool::Run(args, std::cin, std::cout, std::cerr);
}
