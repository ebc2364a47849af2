#pragma once
// A private PulseAudio daemon with a null sink and a null source, in a
// temporary runtime folder of its own, for the suites that talk to a sound
// server; the user's own server is never touched. PULSE_SERVER points at it
// while the test runs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

template <class T>
bool WaitForPulse(T condition, int ms = 5000)
{
    for (int i = 0; i < ms / 10 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

class PrivatePulse : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v pulseaudio >/dev/null && command -v pactl >/dev/null") != 0)
            GTEST_SKIP() << "pulseaudio or pactl missing";
        char folder[] = "/tmp/zz_pulse_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        socket_ = dir_ + "/native";
        // Everything the child needs is made before fork: only exec follows.
        const std::string runtime = "XDG_RUNTIME_DIR=" + dir_, home = "HOME=" + dir_,
                          path = std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        const std::string native = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
        const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--disable-shm=yes", "-L", native.c_str(), "-L",
                              "module-null-sink sink_name=zz_sink sink_properties=device.description=Test-Sink",
                              "-L", "module-null-source source_name=zz_source", nullptr};
        const char* envp[] = {runtime.c_str(), home.c_str(), path.c_str(), nullptr};
        const int null = open("/dev/null", O_WRONLY);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // A test process that dies before TearDown (a sanitizer halting
            // it) takes the daemon with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(null, 1);
            dup2(null, 2);
            execvpe("pulseaudio", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            _exit(127);
        }
        close(null);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        ASSERT_TRUE(WaitForPulse([&] { return Pactl("info").find("Server Name") != std::string::npos; }))
            << "private pulseaudio did not start";
    }

    void TearDown() override
    {
        StopServer();
        unsetenv("PULSE_SERVER");
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    void StopServer()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // pactl talks to the private server only (PULSE_SERVER is set).
    static std::string Pactl(const std::string& arguments)
    {
        std::string out;
        if (FILE* pipe = popen(("timeout 5 pactl " + arguments + " 2>/dev/null").c_str(), "r")) {
            char buffer[512];
            while (fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            pclose(pipe);
        }
        return out;
    }

    // Names from `pactl list short sinks|sources`, monitors left out.
    static std::vector<std::string> Names(const char* what)
    {
        std::vector<std::string> names;
        std::istringstream lines(Pactl(std::string("list short ") + what));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string index, name;
            fields >> index >> name;
            if (!name.empty() && name.find(".monitor") == std::string::npos)
                names.push_back(name);
        }
        return names;
    }

    std::string dir_, socket_;
    pid_t pid_ = -1;
};
