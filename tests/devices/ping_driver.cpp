// Runs one ping round in the current network namespace over the addresses on standard input (one a line)
// and prints how it went: "answered=<n> silent=<n> seconds=<round's time> deadline=<its deadline>".
#include "devices/Ping.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main() {
    std::vector<std::string> ips;
    for (std::string line; std::getline(std::cin, line);)
        if (!line.empty())
            ips.push_back(line);
    Ping::Programs programs;
    programs.echoSocket = Ping::EchoSocket::Never; // fping's round only
    std::size_t answered = 0, silent = 0;
    auto start = std::chrono::steady_clock::now();
    Ping::run(ips, programs, [&](const PingAnswer &answer) { ++(answer.answered ? answered : silent); });
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("answered=%zu silent=%zu seconds=%.2f deadline=%.1f\n", answered, silent, took.count(),
                Ping::roundDeadline(ips.size()));
    return 0;
}
