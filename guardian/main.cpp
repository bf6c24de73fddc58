// Entry of the guardian started by the launcher beside the game.
#include "guardian/guardian_entry.h"

int main() { return Brask::Guardian::guardian_main(); }
