// Entry of the client runtime started beside the game.
#include "client/runtime/client_runtime.h"

int main(int argc, char** argv) { return Brask::Client::run_client_runtime(argc, argv); }
