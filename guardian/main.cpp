// Entry of the guardian started by the launcher beside the game.
int main() { return 0; }
