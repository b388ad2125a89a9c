/* A program that does nothing: the subject of the signature checks, signed and unsigned. */
int main(void) { return 0; }
