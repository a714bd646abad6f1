// Stub: replaced by the program entry.
extern "C" int Quorlin_main(int, char**) { return 0; }
extern "C" int SDL_main(int argc, char** argv) { return Quorlin_main(argc, argv); }
int main(int argc, char** argv) { return SDL_main(argc, argv); }
