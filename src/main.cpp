/*
 * Program entry: hands the main thread to run, which never returns.
 */
#include "src/run.hpp"

int main() { brivel::run(); }
