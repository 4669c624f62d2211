#pragma once

class FakeBackendModel;

// Sample data for local runs: "demo" / "demo1234" (phone +989120000001) owns the server
// "Dunap" (channels in categories, roles, a dozen members with mixed presence, people in the
// voice channels, unread messages arriving in "random") and belongs to "Aurora Lab" and
// "Kian's Book Club"; "sara" / "sara1234" (phone +989120000002) writes to demo directly. The
// other people sign in with "demo1234" as well.
void loadFakeDemoData(FakeBackendModel& model);
