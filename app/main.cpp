/*
 * Passes the command line straight to run, whose returned status becomes the exit code.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return quillmere::app::run(argc, argv); }
