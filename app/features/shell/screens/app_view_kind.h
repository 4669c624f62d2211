#pragma once

// The main view of the signed-in window.
enum class AppViewKind { community, directMessages };
