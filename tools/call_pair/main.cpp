// call_pair --seconds N [--dir DIR] [--stun HOST:PORT] [--relay HOST:PORT] [--relay-only]
//           [--video-codec VP8|H264] [--voice-switches N]
// Two processes, each with its own voip object on the voice engine's file
// device and the test capture device, hold one call over loopback: each
// side's signalling texts reach the other as lines over a socket pair. Side
// A speaks a 440 Hz tone, side B 1000 Hz; A sends an RTCP APP hello that B
// answers; with --voice-switches B switches its outgoing voice off and on,
// each switch a text of its own. Each side prints its result as a JSON
// line; the exit status is 0 when both saw voice and video flowing.
#include "CallPairSide.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

void Usage()
{
    std::fputs("usage: call_pair --seconds N [--dir DIR] [--stun HOST:PORT] [--relay HOST:PORT] [--relay-only]\n"
               "                 [--video-codec VP8|H264] [--voice-switches N]\n",
               stderr);
}

pid_t StartSide(callpair::SideOptions options, int fd, int otherFd)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    close(otherFd);
    callpair::SideResult result;
    const bool ran = callpair::RunSide(options, fd, result);
    std::ofstream(options.dir + "/result-" + std::string(1, options.side) + ".json")
        << callpair::ResultJson(options.side, result) << "\n";
    std::fflush(nullptr);
    _exit(ran ? 0 : 2);
}

// The child's status, or -1 once `deadline` passed (the child is then killed).
int WaitFor(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int Field(const std::string& json, const char* key)
{
    const std::string needle = std::string("\"") + key + "\": ";
    const size_t at = json.find(needle);
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + needle.size());
}

}  // namespace

int main(int argc, char** argv)
{
    callpair::SideOptions options;
    options.seconds = 10;
    options.dir = "call_pair_run";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue)
            options.seconds = std::atoi(argv[++i]);
        else if (arg == "--dir" && hasValue)
            options.dir = argv[++i];
        else if (arg == "--stun" && hasValue)
            options.stun = argv[++i];
        else if (arg == "--relay" && hasValue)
            options.relay = argv[++i];
        else if (arg == "--relay-only")
            options.relayOnly = true;
        else if (arg == "--voice-switches" && hasValue)
            options.voiceSwitches = std::atoi(argv[++i]);
        else if (arg == "--video-codec" && hasValue)
            options.videoCodec = argv[++i];
        else {
            Usage();
            return 1;
        }
    }
    if (options.seconds < 1 || options.seconds > 600 || (options.relayOnly && options.relay.empty())) {
        Usage();
        return 1;
    }
    mkdir(options.dir.c_str(), 0755);
    std::signal(SIGPIPE, SIG_IGN);

    callpair::SideOptions a = options, b = options;
    a.side = 'A';
    b.side = 'B';
    a.micWav = options.dir + "/mic-A.wav";
    b.micWav = options.dir + "/mic-B.wav";
    if (!callpair::WriteToneWav(a.micWav, 440, options.seconds + 5) ||
        !callpair::WriteToneWav(b.micWav, 1000, options.seconds + 5)) {
        std::fprintf(stderr, "call_pair: cannot write the microphone files in %s\n", options.dir.c_str());
        return 1;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::perror("socketpair");
        return 1;
    }
    std::fflush(nullptr);
    const pid_t pidA = StartSide(a, fds[0], fds[1]);
    const pid_t pidB = StartSide(b, fds[1], fds[0]);
    close(fds[0]);
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds + 60);
    const int statusA = WaitFor(pidA, deadline);
    const int statusB = WaitFor(pidB, deadline);

    bool flowing = statusA == 0 && statusB == 0;
    for (char side : {'A', 'B'}) {
        const std::string json = ReadFile(options.dir + "/result-" + std::string(1, side) + ".json");
        std::fputs(json.empty() ? "{}\n" : json.c_str(), stdout);
        flowing = flowing && Field(json, "audio") >= 2 && Field(json, "video") >= 2;
    }
    return flowing ? 0 : 3;
}
