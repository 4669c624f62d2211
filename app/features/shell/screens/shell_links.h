#pragma once

#include "screen_links.h"

class AppScope;

// The links between the features' screens, as the shell wires them.
ScreenLinks shellScreenLinks(AppScope& scope);
