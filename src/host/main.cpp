/*
 * Process entry point; passes the arguments on and returns the exit status.
 */
#include "host/host_app.hpp"

int main(int argc, char** argv) { return velmor::host::run(argc, argv); }
