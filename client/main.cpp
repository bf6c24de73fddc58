// Entry of the client runtime started beside the game.
int main() { return 0; }
