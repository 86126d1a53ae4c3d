// An older entry point, left out of the build by the configuration (excludeddir).
module old_main;

void main() {}
