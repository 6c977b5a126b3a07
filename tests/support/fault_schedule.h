// For the libraries that tests preload into portcheck in place of pthread_create: which calls
// a shim acts on, read from a text of one or more terms joined by ",", a call being selected
// when any term selects it:
//   "A-B" or "calls:A-B"  the calls numbered A to B, counted from 1 over every call;
//   "ms:A-B"              the calls made from A to B milliseconds after the library was loaded;
//   "random:P:SEED"       each call with probability P, drawn from a generator seeded with SEED
//                         (the same calls in the same order draw the same).
// An empty or unreadable text selects none.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// Internal to each library, as each preloaded library keeps its own schedule and clock.
namespace portcheck_preload {
namespace {

class FaultSchedule {
public:
    explicit FaultSchedule(const char* text) {
        if (text == nullptr) return;
        std::string rest = text;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            read(rest.substr(0, comma));
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        }
    }

    /// Whether call number `call` (from 1), made `sinceLoad` after the library was loaded, is
    /// selected. Draws for the random terms whichever way the others decide.
    bool selects(unsigned long call, std::chrono::milliseconds sinceLoad) {
        bool selected = false;
        for (Term& term : terms_) {
            switch (term.kind) {
                case Kind::calls:
                    selected = selected || (call >= term.first && call <= term.last);
                    break;
                case Kind::window:
                    selected =
                        selected || (static_cast<unsigned long>(sinceLoad.count()) >= term.first &&
                                     static_cast<unsigned long>(sinceLoad.count()) <= term.last);
                    break;
                case Kind::random: {
                    const std::lock_guard lock(mutex_);
                    selected =
                        std::bernoulli_distribution(term.probability)(term.generator) || selected;
                    break;
                }
            }
        }
        return selected;
    }

    /// A number from `low` to `high`, drawn from the generator of the first random term (or of
    /// seed 1 when there is none).
    unsigned long draw(unsigned long low, unsigned long high) {
        const std::lock_guard lock(mutex_);
        std::mt19937_64& generator = terms_.empty() || terms_.front().kind != Kind::random
                                         ? spare_
                                         : terms_.front().generator;
        return std::uniform_int_distribution<unsigned long>(low, high)(generator);
    }

private:
    enum class Kind { calls, window, random };
    struct Term {
        Kind kind = Kind::calls;
        unsigned long first = 0;
        unsigned long last = 0;
        double probability = 0;
        std::mt19937_64 generator;
    };

    void read(const std::string& text) {
        Term term;
        unsigned long seed = 0;
        if (std::sscanf(text.c_str(), "random:%lf:%lu", &term.probability, &seed) == 2) {
            term.kind = Kind::random;
            term.generator.seed(seed);
        } else if (std::sscanf(text.c_str(), "ms:%lu-%lu", &term.first, &term.last) == 2) {
            term.kind = Kind::window;
        } else if (std::sscanf(text.c_str(), "calls:%lu-%lu", &term.first, &term.last) != 2 &&
                   std::sscanf(text.c_str(), "%lu-%lu", &term.first, &term.last) != 2) {
            return;
        }
        terms_.push_back(term);
    }

    std::vector<Term> terms_;
    std::mutex mutex_;
    std::mt19937_64 spare_{1};
};

/// How long a thread start that a slow schedule selects is held up:
/// PORTCHECK_THREAD_START_DELAY_MS milliseconds (20 when unset; "A-B": from A to B, drawn from
/// `schedule` for each start).
inline std::chrono::milliseconds startDelay(FaultSchedule& schedule) {
    const char* const text = std::getenv("PORTCHECK_THREAD_START_DELAY_MS");
    unsigned long low = 20;
    unsigned long high = 20;
    if (text != nullptr && std::sscanf(text, "%lu-%lu", &low, &high) < 2) high = low;
    return std::chrono::milliseconds(low >= high ? low : schedule.draw(low, high));
}

/// When the library was loaded: the zero of the "ms:" terms.
inline std::chrono::steady_clock::time_point loadedAt() {
    static const std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    return at;
}

/// Milliseconds since the library was loaded.
inline std::chrono::milliseconds sinceLoad() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 loadedAt());
}

}  // namespace
}  // namespace portcheck_preload
