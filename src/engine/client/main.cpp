// Program entry of the client; everything happens in client_main.
#include "engine/client/client.h"

int main(int argc, char **argv) { return client_main(argc, argv); }
