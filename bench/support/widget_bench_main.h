#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"

// The main of a benchmark that paints widgets: the application's fonts and theme, as the window
// has them (without the fonts every icon falls back through the system's).
enum class BenchDisplay { offscreen, asGiven };

inline int runWidgetBenchmarks(int argc, char** argv,
                               BenchDisplay display = BenchDisplay::offscreen) {
    if (display == BenchDisplay::offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DunapFonts::load();
    DunapTheme::darkTheme().applyTo(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
