#pragma once

class FakeBackendModel;

// Sample accounts for local runs: "demo" / "demo1234" (phone +989120000001) and
// "sara" / "sara1234" (phone +989120000002).
void loadFakeDemoData(FakeBackendModel& model);
