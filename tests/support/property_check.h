#pragma once

// Stateful property tests (RapidCheck) inside Qt Test slots.
//
// The test command runs a bounded number of cases with a fixed seed, so main stays
// reproducible; DUNAP_PROPERTY_CASES raises the count, DUNAP_PROPERTY_SCALE multiplies it
// (scripts/property_soak.sh) and DUNAP_PROPERTY_SEED picks another seed ("random" for a new
// one each run). A failure prints RapidCheck's seed, the shrunk
// command list and the string that reproduces it (RC_PARAMS="reproduce=...").

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

// For RapidCheck's report of a failed assertion that compares texts.
inline std::ostream& operator<<(std::ostream& os, const QString& text) {
    return os << '"' << text.toStdString() << '"';
}

inline rc::detail::TestParams propertyParams(int defaultCases, int maxSize = 60) {
    auto params = rc::detail::configuration().testParams;
    // RC_PARAMS, when given, is RapidCheck's own and wins.
    if (qEnvironmentVariableIsSet("RC_PARAMS")) {
        return params;
    }
    bool ok = false;
    const int cases = qEnvironmentVariableIntValue("DUNAP_PROPERTY_CASES", &ok);
    params.maxSuccess = ok && cases > 0 ? cases : defaultCases;
    const int scale = qEnvironmentVariableIntValue("DUNAP_PROPERTY_SCALE", &ok);
    if (ok && scale > 1) params.maxSuccess *= scale;
    params.maxSize = maxSize;
    const QByteArray seed = qgetenv("DUNAP_PROPERTY_SEED");
    if (seed == "random") {
        params.seed = std::random_device{}();
    } else if (!seed.isEmpty()) {
        params.seed = seed.toULongLong();
    } else {
        params.seed = 20261217;
    }
    return params;
}

// True when the property held for every case; otherwise RapidCheck has printed why.
template <typename Testable>
bool propertyHolds(const std::string& name, Testable&& testable, int defaultCases = 40,
                   int maxSize = 60) {
    rc::detail::TestMetadata metadata;
    metadata.id = name;
    metadata.description = name;
    const auto params = propertyParams(defaultCases, maxSize);
    const auto result =
        rc::detail::checkTestable(std::forward<Testable>(testable), metadata, params);
    if (!result.template is<rc::detail::SuccessResult>()) {
        std::cerr << "- " << name << " (seed " << params.seed << ")" << std::endl;
        rc::detail::printResultMessage(result, std::cerr);
        std::cerr << std::endl;
        return false;
    }
    return true;
}

// The body every stateful property shares: a list of commands drawn from `command`, run by
// `run` on a fresh fixture. `run` asserts with RC_ASSERT itself or returns the first thing that
// went wrong as text (empty: nothing did).
template <typename Command, typename Run>
bool commandsHold(const std::string& name, rc::Gen<Command> command, Run run, int defaultCases = 40,
                  int maxSize = 60) {
    return propertyHolds(
        name,
        [command = std::move(command), run] {
            const auto commands = *rc::gen::container<std::vector<Command>>(command);
            if constexpr (std::is_void_v<
                              std::invoke_result_t<const Run&, const std::vector<Command>&>>) {
                run(commands);
            } else {
                const std::string fault = QString(run(commands)).toStdString();
                RC_ASSERT(fault == std::string());
            }
        },
        defaultCases, maxSize);
}

// Every value of [0, count) equally likely at any size (inRange favours the low ones early on).
inline rc::Gen<int> anyOf(int count) {
    return rc::gen::resize(rc::kNominalSize, rc::gen::inRange(0, count));
}
