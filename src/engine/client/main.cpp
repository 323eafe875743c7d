// Program entry of the client; everything happens in client_main.
int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return 0;
}
