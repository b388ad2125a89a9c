// A console program whose only purpose is to be read: its version resource is in tool.rc.
int main() { return 0; }
