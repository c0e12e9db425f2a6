/*
 * Entry point of the headless build; it only calls quorbis::run_headless.
 */
#include "app/run.hpp"

int main() { quorbis::run_headless(); }
