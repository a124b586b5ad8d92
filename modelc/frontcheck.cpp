// Runs the front end alone on a model file: the echo and every message of the parse, the expansion
// and the checks, with the exit status a translator would end with before its back end.
#include "front_end.h"

int main(int argc, char* argv[]) { return run_front_end(argc, argv).exit_status; }
