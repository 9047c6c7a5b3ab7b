// fake-google: the in-memory Drive of the tests as a program of its own, for
// the end-to-end flows. Prints its base address on the first line, then
// serves until SIGINT or SIGTERM; /__fake/ seeds, inspects and scripts it.
//
//   fake-google [--token TOKEN]...   tokens accepted besides the default one
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "support/fake_google/fake_google.hpp"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's threads start, so they inherit the mask and
  // the signal comes to sigwait below.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  velmor::fake::FakeGoogle google;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) {
      google.accept_token(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: fake-google [--token TOKEN]...\n");
      return 2;
    }
  }
  std::printf("%s\n", google.base().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
