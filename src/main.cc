// Arvolen: reorganises the file areas of a WildCat 4.1x host.
int main() { return 0; }
