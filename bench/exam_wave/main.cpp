// exam_wave: plays a school's pupils taking one test together against a
// running kvxServer, the way their browsers do, and checks that every pupil's
// result was stored once and scored right. See bench/RESULTS.md.
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/exam_wave/Wave.h"

namespace {

// Printed to stdout for --help and to stderr on every argument error. The exit-code paragraph
// lists 2 for a failed preparation, and this parser also uses 2 for bad arguments.
constexpr const char* kUsage = R"(exam_wave --root DIR [options]
  --root DIR          installation root of the server (bases, results, database)
  --host ADDR         server address (127.0.0.1)
  --port N            server port (8080)
  --server-bin FILE   start kvxServer from FILE on --port and stop it afterwards
  --server-log FILE   where the started server writes its log
  --server-pid PID    report the peak memory of a server started elsewhere
  --proxy-port N      send the pupils through a proxy (nginx) on this port; --port stays
                      the server that --server-bin starts and --kill-after kills
  --store-url URL     the servers' PostgreSQL store, read for the result checks
  --pupils N          pupils taking the test (20)
  --spread S          seconds over which the pupils start; 0 = all at once (0)
  --answers N         answers per pupil, a save after each; 0 = every question (0)
  --think MS          mean think time before an answer; 0 = flat out (0)
  --concurrency N     pupils active at once, one keep-alive connection each (1000)
  --test ID           take this existing test instead of preparing one
  --questions N       questions of a prepared test (20)
  --right P           share of right answers (0.6)
  --seed N            answers are drawn from this seed (1)
  --no-static         skip the page's static files
  --no-lists          skip the class, pupil and test lists
  --kill-after S      kill the server with SIGKILL S seconds into the wave and restart it
  --down S            seconds the killed server stays away (1)
  --timeout MS        per request (60000)
  --max-seconds S     the whole run (900)
  --json FILE         write the report as JSON
Exit code: 0 when every pupil finished with exactly one results row of the
expected score and mark and no request failed; 1 otherwise; 2 when the
preparation failed.
)";

}  // namespace

// Parses the arguments into wave::Options, checks a few bounds, then passes the options to Wave
// and returns its run() result as the exit code.
int main(int argc, char** argv) {
  wave::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as this option's value and advances i so the outer loop skips it. A
    // trailing option with no value ends the process with 2 right away through std::exit.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "exam_wave: " << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    // std::stoi, stod and stoull throw on non-numeric or out-of-range input, and the catch turns
    // that into exit 2. They accept a leading number followed by other characters, so "10x" is
    // read as 10.
    try {
      // Options must match exactly; an option given twice keeps its last value. --no-static and
      // --no-lists take no value.
      if (a == "--root") o.root = value();
      else if (a == "--host") o.host = value();
      else if (a == "--port") o.port = std::stoi(value());
      else if (a == "--server-bin") o.serverBin = value();
      else if (a == "--server-log") o.serverLog = value();
      else if (a == "--server-pid") o.serverPid = std::stoi(value());
      else if (a == "--proxy-port") o.proxyPort = std::stoi(value());
      else if (a == "--store-url") o.storeUrl = value();
      else if (a == "--pupils") o.pupils = std::stoi(value());
      else if (a == "--spread") o.spreadSeconds = std::stod(value());
      else if (a == "--answers") o.answers = std::stoi(value());
      else if (a == "--think") o.thinkMillis = std::stoi(value());
      else if (a == "--concurrency") o.concurrency = std::stoi(value());
      else if (a == "--test") o.testId = std::stoi(value());
      else if (a == "--questions") o.testQuestions = std::stoi(value());
      else if (a == "--right") o.rightShare = std::stod(value());
      else if (a == "--seed") o.seed = std::stoull(value());
      else if (a == "--no-static") o.statics = false;
      else if (a == "--no-lists") o.lists = false;
      else if (a == "--kill-after") o.killAfter = std::stod(value());
      else if (a == "--down") o.downSeconds = std::stod(value());
      else if (a == "--timeout") o.timeoutMillis = std::stoi(value());
      else if (a == "--max-seconds") o.maxSeconds = std::stoi(value());
      else if (a == "--json") o.json = value();
      else if (a == "--help" || a == "-h") {
        // --help exits with 0 at once, and any options after it are not looked at.
        std::cout << kUsage;
        return 0;
      } else {
        // Any unknown argument, including a stray positional one, stops parsing with exit 2.
        std::cerr << "exam_wave: unknown option " << a << "\n" << kUsage;
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "exam_wave: bad value for " << a << "\n";
      return 2;
    }
  }
  // Only these bounds are checked: a root, at least one pupil and one concurrency slot, a prepared
  // test of at least two questions, and a positive run limit. Ports, spread, share and the other
  // values go on to Wave unchecked.
  if (o.root.empty() || o.pupils < 1 || o.concurrency < 1 || o.testQuestions < 2 || o.maxSeconds < 1) {
    std::cerr << kUsage;
    return 2;
  }
  // o is moved into the Wave, and run()'s return value becomes the process exit code.
  return wave::Wave(std::move(o)).run();
}
