// A stand-in for the compiler proper, for the driver's tests: it copies its
// one input to the -o file or standard output and logs how it was called.
// Environment controls:
//   TCBODY_LOG=F          append its path, the arguments and the driver's variables
//                         to F
//   TCBODY_EXIT=n         exit with n after writing
//   TCBODY_SIGNAL=SEGV|PIPE  die of that signal after writing
//   TCBODY_KILL_PARENT=TERM  send SIGTERM to the parent, then wait for it to go
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const takes_word[] = {"-o", "-D", "-U", "-A", "-I", "-iprefix", "-isystem",
                                  "-include", "-imacros", "-idirafter", "-iwithprefix",
                                  "-iwithprefixbefore", "-MD", "-MMD", "-MF", "-MT", "-MQ"};

bool takes(const char *w) {
  for (const char *t : takes_word)
    if (std::strcmp(w, t) == 0)
      return true;
  return false;
}

void log_run(int argc, char **argv) {
  const char *log = std::getenv("TCBODY_LOG");
  if (!log)
    return;
  FILE *f = std::fopen(log, "a");
  if (!f)
    return;
  std::fprintf(f, "run\nprog %s\n", argv[0]);
  for (int i = 1; i < argc; i++)
    std::fprintf(f, "arg %s\n", argv[i]);
  for (const char *v : {"GATHER_TCDRIVE", "GATHER_TCDRIVE_OPTIONS", "TCDRIVE_EXEC_PREFIX"}) {
    const char *value = std::getenv(v);
    if (value)
      std::fprintf(f, "env %s=%s\n", v, value);
    else
      std::fprintf(f, "unset %s\n", v);
  }
  std::fclose(f);
}

bool copy(int in, int out) {
  char buf[65536];
  while (true) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return false;
      done += w;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  log_run(argc, argv);
  bool preprocess = false;
  const char *output = nullptr;
  std::vector<const char *> inputs;
  for (int i = 1; i < argc; i++) {
    const char *w = argv[i];
    if (std::strcmp(w, "--help") == 0 || std::strcmp(w, "--target-help") == 0) {
      std::printf("tcbody stand-in: %s\n", w + 2);
      return 0;
    }
    if (std::strcmp(w, "-E") == 0) {
      preprocess = true;
    } else if (takes(w)) {
      if (i + 1 < argc && std::strcmp(w, "-o") == 0)
        output = argv[i + 1];
      i++;
    } else if (w[0] == '-' && w[1] != '\0') {
      // other options are accepted and ignored
    } else {
      inputs.push_back(w);
    }
  }
  if (!preprocess || inputs.size() != 1)
    return 2;

  int in = 0;
  if (std::strcmp(inputs[0], "-") != 0) {
    in = open(inputs[0], O_RDONLY);
    if (in < 0) {
      std::fprintf(stderr, "tcbody: %s: %s\n", inputs[0], std::strerror(errno));
      return 1;
    }
  }
  int out = 1;
  if (output) {
    out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
      std::fprintf(stderr, "tcbody: %s: %s\n", output, std::strerror(errno));
      return 1;
    }
  }
  bool ok = copy(in, out);
  if (out != 1)
    close(out);

  if (const char *sig = std::getenv("TCBODY_SIGNAL")) {
    int s = std::strcmp(sig, "SEGV") == 0 ? SIGSEGV : std::strcmp(sig, "PIPE") == 0 ? SIGPIPE : 0;
    if (s) {
      std::signal(s, SIG_DFL);
      std::raise(s);
    }
  }
  if (const char *kill_parent = std::getenv("TCBODY_KILL_PARENT")) {
    if (std::strcmp(kill_parent, "TERM") == 0) {
      pid_t parent = getppid();
      kill(parent, SIGTERM);
      // Let go of the test's pipes at once, and leave once the parent is gone.
      close(0);
      close(1);
      close(2);
      for (int waited = 0; waited < 500 && getppid() == parent; waited++)
        usleep(10000);
      return 0;
    }
  }
  if (const char *code = std::getenv("TCBODY_EXIT"))
    return std::atoi(code);
  return ok ? 0 : 1;
}
