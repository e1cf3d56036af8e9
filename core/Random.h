#pragma once
// The process's one pseudo-random generator. Seeded once from the clock the
// first time it is used; every draw of the system (identities, question
// selection, shuffling, scrambling pads) comes from here; session tokens
// come from the system's cryptographic generator.
// Safe to call from many threads at once: the server draws from request
// threads.
#include <cstdint>

namespace lumora {

// A uniform draw from 0 .. n-1; 0 when n <= 0.
int Random(int n);

// Identity of a new question or base: Random(100000) plus the local date and
// time as a day number, times 1000000, truncated, times 100000.
std::int64_t NewIdentity();

// A session's check token: drawn from the system's cryptographic generator,
// uniform over 1000000 .. 2^48-1, so that it cannot be guessed and a browser
// still holds it, and 31 times it, exactly as a number. Throws when the
// generator fails.
std::int64_t NewSessionToken();

}  // namespace lumora
