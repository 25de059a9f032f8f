#pragma once
// What the benchmarks share. Each runs Velm and the reference tool one after
// the other, pair by pair (the order turning every pair, so that neither
// always meets a cold cache or a busy moment first), and prints the median of
// each and the median of the pairs' own ratios against the figure it wants;
// a loaded machine slows both sides of a pair alike, so the ratio holds where
// the times do not. The machine's load is printed with every row.
//
// Pairs: VELM_BENCH_PAIRS (default 5, never fewer).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace velm::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline int Pairs() {
    const char* text = std::getenv("VELM_BENCH_PAIRS");
    const int n = text ? std::atoi(text) : 5;
    return std::max(5, n);
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The 1-minute load average and the processors the machine has.
inline std::string LoadText() {
    double one = 0, five = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf", &one, &five) != 2) one = five = 0;
        std::fclose(f);
    }
    char text[96];
    std::snprintf(text, sizeof text, "load %.1f (5 min %.1f) on %ld processors", one, five, sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

// Wall time and processor time (user + system) of one run.
struct Cost {
    double wall = 0, cpu = 0;
    bool ok = true;
};

inline double CpuOf(const rusage& r) {
    auto s = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return s(r.ru_utime) + s(r.ru_stime);
}

// A tool as a child of this process: its output goes to out (default
// /dev/null), its errors to /dev/null; not ok when it did not exit with 0.
inline Cost RunTool(std::vector<std::string> args, const std::string& out = "/dev/null",
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(o, 1);
        ::dup2(null, 2);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Cost c{SecondsSince(start), CpuOf(usage), WIFEXITED(status) && WEXITSTATUS(status) == 0};
    return c;
}

// The same for work done inside this process.
inline Cost Measure(const std::function<void()>& work) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    work();
    const double wall = SecondsSince(start);
    ::getrusage(RUSAGE_SELF, &after);
    return {wall, CpuOf(after) - CpuOf(before), true};
}

// cat of path into /dev/null.
inline double SecondsOfCat(const std::string& path) { return RunTool({"cat", path}).wall; }

// What Velm's side and the reference's gave, pair by pair.
struct Runs {
    std::vector<Cost> velm, reference;
    bool ok = true;
};

// pairs rounds of velm() and reference(), turning the order every round.
inline Runs Interleave(int pairs, const std::function<Cost()>& velm, const std::function<Cost()>& reference) {
    Runs r;
    for (int i = 0; i < pairs; ++i) {
        Cost v, ref;
        if (i % 2 == 0) {
            v = velm();
            ref = reference();
        } else {
            ref = reference();
            v = velm();
        }
        r.ok = r.ok && v.ok && ref.ok;
        r.velm.push_back(v);
        r.reference.push_back(ref);
    }
    return r;
}

// How a row's ratio reads: the reference's time over Velm's (a share of its
// speed, wanted at least so much) or Velm's time over the reference's (a
// multiple of its time, wanted at most so much).
enum class Ratio { OfSpeed, OfTime };

inline double PairRatio(const Cost& velm, const Cost& reference, Ratio kind) {
    return kind == Ratio::OfSpeed ? reference.wall / velm.wall : velm.wall / reference.wall;
}

// Prints the row: medians, the median of the pairs' ratios and its spread,
// what the row wants, and the load. Returns the median ratio.
inline double PrintRow(const std::string& row, const std::string& reference, const Runs& runs, Ratio kind,
                       double wanted) {
    std::vector<double> v, r, vc, rc, ratios;
    for (size_t i = 0; i < runs.velm.size(); ++i) {
        v.push_back(runs.velm[i].wall);
        vc.push_back(runs.velm[i].cpu);
        r.push_back(runs.reference[i].wall);
        rc.push_back(runs.reference[i].cpu);
        ratios.push_back(PairRatio(runs.velm[i], runs.reference[i], kind));
    }
    const double ratio = Median(ratios);
    const bool met = kind == Ratio::OfSpeed ? ratio >= wanted : ratio <= wanted;
    std::printf("%s\n", row.c_str());
    std::printf("  velm %.3f s (cpu %.3f), %s %.3f s (cpu %.3f): medians of %zu pairs; best %.3f s and %.3f s\n",
                Median(v), Median(vc), reference.c_str(), Median(r), Median(rc), ratios.size(),
                *std::min_element(v.begin(), v.end()), *std::min_element(r.begin(), r.end()));
    std::printf("  ratio %.2f %s (pairs %.2f .. %.2f), wanted %s %.2f: %s%s\n", ratio,
                kind == Ratio::OfSpeed ? "of its speed" : "x its time",
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                kind == Ratio::OfSpeed ? ">=" : "<=", wanted, met ? "met" : "NOT MET",
                runs.ok ? "" : "  (A RUN FAILED)");
    std::printf("  %s\n", LoadText().c_str());
    std::fflush(stdout);
    return ratio;
}

// The md5 of a file, by md5sum; "" when it cannot be had.
inline std::string Md5(const std::string& path) {
    const std::string out = path + ".md5";
    if (!RunTool({"md5sum", path}, out).ok) return {};
    std::ifstream in(out);
    std::string sum;
    in >> sum;
    std::filesystem::remove(out);
    return sum;
}

// True when cmp finds the two files byte for byte the same.
inline bool SameBytes(const std::string& a, const std::string& b) { return RunTool({"cmp", "-s", a, b}).ok; }

// Prints how a run's result compares with the reference's.
inline bool PrintSame(const std::string& what, bool same) {
    std::printf("  %s: %s\n", what.c_str(), same ? "the same" : "DIFFERENT");
    std::fflush(stdout);
    return same;
}

std::string ReadText(const std::string& path);

// Prints the first line where two text files differ.
inline void PrintFirstDifference(const std::string& a, const std::string& b) {
    std::istringstream ia(ReadText(a)), ib(ReadText(b));
    std::string la, lb;
    for (size_t n = 1;; ++n) {
        const bool ga = bool(std::getline(ia, la)), gb = bool(std::getline(ib, lb));
        if (!ga && !gb) return;
        if (!ga || !gb || la != lb) {
            std::printf("  first difference at line %zu: \"%s\" against \"%s\"\n", n, ga ? la.c_str() : "(end)",
                        gb ? lb.c_str() : "(end)");
            return;
        }
    }
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
}

// velmscan of this build, beside the benchmarks' folder.
inline std::string VelmscanPath() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "tools" / "velmscan" / "velmscan").string();
}

}  // namespace velm::bench
