// Bad input, tried on the program as a user starts it: every option with a missing, empty, huge,
// negative or non-numeric value; DOS command tails at and beyond DOS's 127 characters; standard
// input closed, empty or a pipe; standard output a closed pipe or a full device; files that
// cannot be written; a display that goes away during the show. Each is answered with one clear
// line and the documented exit code (2 for a bad command line or a host failure), and the
// terminal is left as it was.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class In { Terminal, Closed, Empty, Pipe };
enum class Out { Terminal, ClosedPipe, Full };

struct Setup {
  std::vector<std::string> Args = {};
  In Stdin = In::Terminal;
  std::string Piped = {};  // In::Pipe: what standard input holds before it ends
  Out Stdout = Out::Terminal;
  std::vector<std::pair<std::string, std::string>> Env = {};
  std::string ActOn = {};  // call Act once the terminal has shown this
  std::function<void()> Act = {};
};

// A run that has not ended by then is stopped and counts as a hang.
constexpr int TimeoutSeconds = 60;
constexpr int HungExitCode = -2;

struct Outcome {
  int ExitCode = -1;
  std::string Terminal;  // what the terminal showed
  std::string Errors;    // standard error
  bool TerminalRestored = false;
};

// Runs the binary with a pseudo-terminal as its controlling terminal (and as standard input and
// output unless the setup says otherwise) and standard error on a pipe of its own.
Outcome RunBinary(const Setup& setup) {
  Outcome out;
  termios modes{};
  cfmakeraw(&modes);
  modes.c_lflag |= ICANON | ECHO | ISIG;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &modes, nullptr) != 0) return out;
  tcgetattr(slave, &modes);
  int errors[2], input[2] = {-1, -1}, output[2] = {-1, -1};
  if (pipe(errors) != 0) return out;
  if (setup.Stdin == In::Pipe && pipe(input) != 0) return out;
  if (setup.Stdout == Out::ClosedPipe && pipe(output) != 0) return out;
  if (setup.Stdout == Out::ClosedPipe) close(output[0]);  // nobody will ever read
  signal(SIGPIPE, SIG_IGN);  // our own writes into the child's input

  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (const auto& [name, value] : setup.Env) setenv(name.c_str(), value.c_str(), 1);
    switch (setup.Stdin) {
      case In::Terminal: dup2(slave, 0); break;
      case In::Closed: close(0); break;
      case In::Empty: dup2(open("/dev/null", O_RDONLY), 0); break;
      case In::Pipe: dup2(input[0], 0); break;
    }
    switch (setup.Stdout) {
      case Out::Terminal: dup2(slave, 1); break;
      case Out::ClosedPipe: dup2(output[1], 1); break;
      case Out::Full: dup2(open("/dev/full", O_WRONLY), 1); break;
    }
    dup2(errors[1], 2);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    std::vector<std::string> args = setup.Args;
    std::string binary = MODE13_BINARY;
    std::vector<char*> argv{binary.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  close(errors[1]);
  if (input[0] >= 0) {
    close(input[0]);
    if (!setup.Piped.empty()) (void)!write(input[1], setup.Piped.data(), setup.Piped.size());
    close(input[1]);
  }
  if (output[1] >= 0) close(output[1]);

  const Clock::time_point start = Clock::now();
  bool acted = setup.ActOn.empty();
  pollfd fds[2] = {{master, POLLIN, 0}, {errors[0], POLLIN, 0}};
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) (i == 0 ? out.Terminal : out.Errors).append(buffer, static_cast<size_t>(n));
      else fds[i].fd = -1;  // end (a pseudo-terminal reads EIO once its other side is closed)
    }
    if (!acted && out.Terminal.find(setup.ActOn) != std::string::npos) {
      acted = true;
      setup.Act();
    }
    if (Clock::now() - start > std::chrono::seconds(TimeoutSeconds)) {
      kill(pid, SIGKILL);  // the pseudo-terminal's other side may be held by what it started
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  out.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (Clock::now() - start > std::chrono::seconds(TimeoutSeconds)) out.ExitCode = HungExitCode;
  termios after{};
  tcgetattr(master, &after);  // both sides of a pseudo-terminal share one set of modes
  out.TerminalRestored = after.c_lflag == modes.c_lflag && after.c_cc[VMIN] == modes.c_cc[VMIN];
  // Colours and the cursor as they were, when the program wrote to the terminal at all.
  if (out.Terminal.find("\x1b[") != std::string::npos)
    out.TerminalRestored = out.TerminalRestored && out.Terminal.rfind("\x1b[0m\x1b[?25h") != std::string::npos &&
                           out.Terminal.find("\x1b[?25h", out.Terminal.rfind("\x1b[?25l") + 1) != std::string::npos;
  close(master);
  close(errors[0]);
  return out;
}

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// ---------------------------------------------------------------------------------------------
// Options: every one that takes a value, with each kind of bad value it can be given.

struct BadOption {
  std::string Name;
  std::vector<std::string> Args;
};

std::vector<BadOption> BadOptions() {
  std::vector<BadOption> cases;
  const std::string huge = "99999999999999999999";
  auto add = [&](const std::string& option, const std::string& kind, std::vector<std::string> values) {
    std::vector<std::string> args{option};
    args.insert(args.end(), values.begin(), values.end());
    cases.push_back({option.substr(2) + "_" + kind, args});
  };
  // Numbers.
  for (const std::string option : {"--memory", "--key-at", "--card-port", "--card-irq"}) {
    add(option, "missing", {});
    add(option, "empty", {""});
    add(option, "huge", {huge});
    add(option, "negative", {"-5"});
    add(option, "not_a_number", {"many"});
  }
  add("--memory", "zero", {"0"});
  add("--memory", "beyond_conventional_memory", {"631"});
  add("--key-at", "beyond_the_range_of_a_double", {"1e400"});
  add("--key-at", "not_a_number_nan", {"nan"});
  add("--key-at", "infinite", {"inf"});
  add("--card-port", "not_on_the_grid", {"225"});
  add("--card-irq", "not_a_card_line", {"4"});
  // Sizes.
  add("--record-size", "missing", {});
  add("--record-size", "empty", {""});
  add("--record-size", "huge", {huge + "x" + huge});
  add("--record-size", "negative", {"-640x-480"});
  add("--record-size", "not_a_number", {"wide"});
  add("--record-size", "odd", {"641x480"});
  // A time and a directory.
  add("--png-at", "missing", {});
  add("--png-at", "missing_directory", {"5"});
  add("--png-at", "empty_time", {"", "."});
  add("--png-at", "huge", {huge, "."});
  add("--png-at", "negative", {"-5", "."});
  add("--png-at", "not_a_number", {"soon", "."});
  add("--png-at", "empty_directory", {"5", ""});
  add("--png-at", "not_a_directory", {"5", "/nonexistent/shots"});
  // Names from a list.
  for (const std::string option : {"--card", "--console"}) {
    add(option, "missing", {});
    add(option, "empty", {""});
    add(option, "negative", {"-5"});
    add(option, "unknown", {"many"});
  }
  // Files and directories.
  for (const std::string option : {"--dump-frames", "--wav", "--record"}) {
    add(option, "missing", {});
    add(option, "empty", {""});
  }
  add("--dump-frames", "not_a_directory", {"/nonexistent/frames"});
  // Options that go only with others.
  add("--record-lossless", "without_record", {});
  cases.push_back({"record_size_without_record", {"--record-size", "640x480"}});
  cases.push_back({"unknown_option", {"--frobnicate"}});
  cases.push_back({"option_with_a_glued_value", {"--memory=100"}});
  return cases;
}

class BadOptionValue : public ::testing::TestWithParam<BadOption> {};

TEST_P(BadOptionValue, IsOneLineNamingTheOptionWithExitCodeTwo) {
  std::vector<std::string> args = GetParam().Args;
  args.insert(args.begin(), "--headless");  // a line that is accepted would run without a window
  Outcome r = RunBinary({.Args = args});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_EQ(Lines(r.Errors), 1) << r.Errors;
  EXPECT_EQ(r.Errors.rfind("mode13: ", 0), 0u) << r.Errors;
  const std::string& option = GetParam().Args[0];
  EXPECT_NE(r.Errors.find(option.substr(0, option.find('='))), std::string::npos) << r.Errors;
  EXPECT_EQ(r.Terminal, "");
  EXPECT_TRUE(r.TerminalRestored);
}

INSTANTIATE_TEST_SUITE_P(EveryOption, BadOptionValue, ::testing::ValuesIn(BadOptions()),
                         [](const ::testing::TestParamInfo<BadOption>& p) {
                           std::string name = p.param.Name;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// ---------------------------------------------------------------------------------------------
// The DOS command tail.

TEST(CommandTail, DosKeepsItsFirst127CharactersAndTheFirstParameterIsReadFromThem) {
  struct Case {
    std::string Tail;
    size_t Kept;
    size_t Parameter;
  };
  const std::string word127(127, 'A');
  const Case cases[] = {
      {word127, 127, 127},                        // exactly what DOS holds
      {word127 + "B", 127, 127},                  // one more: cut
      {std::string(300, 'C'), 127, 127},          // far more
      {std::string(120, ' ') + "/SBtrouble", 127, 7},  // the parameter straddles the cut
      {std::string(200, ' ') + "/SBtrouble", 127, 0},  // the parameter lies beyond it
  };
  for (const Case& c : cases) {
    pc::Boot(pc::MachineConfig{});
    pc::SetCommandTail(c.Tail.c_str());
    EXPECT_EQ(std::strlen(pc::CommandTail()), c.Kept) << c.Tail.size();
    EXPECT_EQ(std::string(pc::CommandTail()), c.Tail.substr(0, c.Kept));
    EXPECT_EQ(console::FirstParameter().Length, c.Parameter) << c.Tail.size();
  }
}

TEST(CommandTail, OfAnyLengthRunsTheShowWithTheCautiousSetUp) {
  for (size_t length : {127u, 128u, 4000u}) {
    Outcome r = RunBinary({.Args = {"--headless", "--card", "none", "--key-at", "3", "--", std::string(length, 'x')}});
    EXPECT_EQ(r.ExitCode, 0) << length << r.Errors;
    EXPECT_EQ(r.Errors, "");
    EXPECT_TRUE(r.TerminalRestored);
  }
}

// ---------------------------------------------------------------------------------------------
// Standard input and output.

TEST(StandardInput, ClosedEmptyOrAPipeEndsTheShowWithoutAHang) {
  // Without a window nothing but standard input can press a key: once it has ended, that counts
  // as the last key (Enter), as it does for the BIOS's waiting read, so the show still ends.
  for (In in : {In::Closed, In::Empty, In::Pipe}) {
    Outcome r = RunBinary({.Args = {"--headless", "--card", "none"}, .Stdin = in});
    EXPECT_EQ(r.ExitCode, 0) << static_cast<int>(in) << r.Errors;
    EXPECT_EQ(r.Errors, "");
    EXPECT_NE(r.Terminal.find("MOD error"), std::string::npos) << static_cast<int>(in);
    EXPECT_TRUE(r.TerminalRestored);
  }
  // A key in the pipe ends the main scene long before the scripted one; the end of the pipe
  // answers the end screen's read.
  Outcome r = RunBinary({.Args = {"--headless", "--card", "none", "--key-at", "100000"}, .Stdin = In::Pipe, .Piped = " "});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
}

TEST(StandardOutput, AClosedPipeOrAFullDeviceIsAHostFailure) {
  for (Out out : {Out::ClosedPipe, Out::Full}) {
    Outcome r = RunBinary({.Args = {"--headless", "--card", "none", "--key-at", "3"}, .Stdout = out});
    EXPECT_EQ(r.ExitCode, 2) << static_cast<int>(out) << r.Errors;
    EXPECT_EQ(Lines(r.Errors), 1) << r.Errors;
    EXPECT_NE(r.Errors.find("mode13: standard output"), std::string::npos) << r.Errors;
    EXPECT_TRUE(r.TerminalRestored);
  }
}

// ---------------------------------------------------------------------------------------------
// Files that cannot be written.

struct Unwritable {
  const char* Name;
  std::vector<std::string> Args;  // the option and its file first
  std::string Named;              // what the message names: the file, or its missing directory
};

// A directory where a video file would go.
std::string DirectoryNamedLikeAVideo() {
  const fs::path dir = fs::temp_directory_path() / "mode13-bad-input.mp4";
  fs::create_directories(dir);
  return dir.string();
}

class UnwritableFile : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableFile, IsOneLineNamingTheFileWithExitCodeTwo) {
  std::vector<std::string> args{"--card", "sb16", "--key-at", "3"};
  args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
  Outcome r = RunBinary({.Args = args});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_EQ(Lines(r.Errors), 1) << r.Errors;
  EXPECT_NE(r.Errors.find("mode13: " + GetParam().Args[0]), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find("'" + GetParam().Named + "'"), std::string::npos) << r.Errors;
  EXPECT_TRUE(r.TerminalRestored);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnwritableFile,
    ::testing::Values(
        Unwritable{"wav_in_a_missing_directory", {"--wav", "/nonexistent/show.wav", "--headless"}, "/nonexistent/show.wav"},
        Unwritable{"wav_onto_a_directory", {"--wav", "/", "--headless"}, "/"},
        Unwritable{"wav_onto_a_full_device", {"--wav", "/dev/full", "--headless"}, "/dev/full"},
        Unwritable{"record_in_a_missing_directory", {"--record", "/nonexistent/show.mp4"}, "/nonexistent"},
        Unwritable{"record_onto_a_directory", {"--record", DirectoryNamedLikeAVideo()}, DirectoryNamedLikeAVideo()},
        Unwritable{"record_without_a_known_container", {"--record", "show.txt"}, "show.txt"}),
    [](const ::testing::TestParamInfo<Unwritable>& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------------------------
// A display that goes away.

// An X server of our own on a free display; empty when Xvfb is not installed.
struct XServer {
  pid_t Pid = -1;
  std::string Display;

  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    ssize_t n = read(fds[0], number, sizeof number - 1);  // written once the server accepts clients
    close(fds[0]);
    if (n > 0) Display = ":" + std::string(number, static_cast<size_t>(n) - (number[n - 1] == '\n'));
  }
  void Stop() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    Pid = -1;
  }
  ~XServer() { Stop(); }
};

TEST(Display, ThatGoesAwayDuringTheShowIsAHostFailure) {
  XServer x;
  if (x.Display.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
  Outcome r = RunBinary({.Args = {"--card", "none", "--key-at", "60", "--console", "terminal"},
                   .Env = {{"DISPLAY", x.Display}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}},
                   .ActOn = "You'll get no tunes",  // the window is open by then
                   .Act = [&] { x.Stop(); }});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find("mode13: "), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find("display"), std::string::npos) << r.Errors;
  EXPECT_TRUE(r.TerminalRestored);
}

// Without a terminal for the show either (with one, the show plays in it).
TEST(Display, ThatIsNotThereIsAClearRefusal) {
  Outcome r = RunBinary({.Args = {"--card", "none"},
                   .Stdout = Out::Full,
                   .Env = {{"DISPLAY", ":999"}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find("mode13: cannot open a window"), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find("--headless"), std::string::npos) << r.Errors;
  EXPECT_TRUE(r.TerminalRestored);
}

}  // namespace
