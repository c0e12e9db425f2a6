#include "lib/run.hpp"

int main() { quorbis::run_headless(); }
