// The application side of the Windows host's tests: an application library (data\app.so)
// that the stand-in engine loads. It records its arguments and every call and reply on the
// host's channels to the file named by DUNAP_RECORD, and plays the steps of the file named
// by DUNAP_SCRIPT, one after the reply of the one before:
//
//   call <channel> <method> none|null|list|int <n>|map <key>=<int> ...
//   exit                      (asks the host to close its window)

#include <windows.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dunap/app_entry.h"
#include "dunap/engine/method_channel.h"

using dunap::engine::EncodableList;
using dunap::engine::EncodableMap;
using dunap::engine::EncodableValue;
using dunap::engine::MethodChannel;
using dunap::engine::MethodResponse;

namespace {

// Reads a variable as UTF-8. An unset variable (length 0), or one of 1024 characters or more (the
// call then reports the size it would need), gives an empty string, so Record writes nothing and
// the script is empty.
std::string Environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    if (length == 0 || length >= 1024) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(length), text.data(), bytes, nullptr,
                        nullptr);
    return text;
}

// Writes each byte as two lower-case hex digits, high nibble first, so the test can compare
// argument bytes exactly whatever their encoding; the output matches host_test::HexOf.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Builds the text the record uses for a value, and the tests match it literally, e.g. "int32:1"
// for a hotkey id. Bool is tried before the integer types, and lists and maps record only their
// kind.
std::string Describe(const EncodableValue& value) {
    if (value.isNull()) return "null";
    if (const auto* b = value.as<bool>()) return *b ? "true" : "false";
    if (const auto* i = value.as<int32_t>()) return "int32:" + std::to_string(*i);
    if (const auto* l = value.as<int64_t>()) return "int64:" + std::to_string(*l);
    if (const auto* s = value.as<std::string>()) return "string:" + *s;
    if (value.as<EncodableList>()) return "list";
    if (value.as<EncodableMap>()) return "map";
    return "other";
}

// Reads the argument kind and what follows it from the rest of a step. "list" always sends the
// one-element list [int32 1]. Any other kind word, "map" included, is read as key=int words, e.g.
// "map id=1 vk=75" gives {"id": 1, "vk": 75} with string keys and int32 values.
EncodableValue ParseArguments(std::istringstream& words) {
    std::string kind;
    words >> kind;
    if (kind == "null" || kind == "none" || kind.empty()) return EncodableValue();
    if (kind == "list") return EncodableValue(EncodableList{EncodableValue(int32_t{1})});
    if (kind == "int") {
        int32_t number = 0;
        words >> number;
        return EncodableValue(number);
    }
    EncodableMap map;
    std::string pair;
    while (words >> pair) {
        const size_t equals = pair.find('=');
        map.emplace_back(EncodableValue(pair.substr(0, equals)),
                         EncodableValue(static_cast<int32_t>(std::stol(pair.substr(equals + 1)))));
    }
    return EncodableValue(map);
}

class ScriptedApplication {
  public:
    // Copies the host context, because only a pointer is handed over, and loads the script's
    // non-empty lines as steps before Start runs.
    explicit ScriptedApplication(const DunapHostContext* context)
        : _context(*context), _record(Environment(L"DUNAP_RECORD")) {
        std::ifstream script(Environment(L"DUNAP_SCRIPT"));
        for (std::string line; std::getline(script, line);) {
            if (!line.empty()) _steps.push_back(line);
        }
    }

    void Start() {
        Record("start argc=" + std::to_string(_context.argc));
        for (int i = 0; i < _context.argc; ++i) {
            Record("arg " + std::to_string(i) + " " + Hex(_context.argv[i]));
        }
        // Handlers are installed only when there is a messenger. Each one logs the call as
        // "received <channel> <method> <value>" and answers success with no value.
        if (_context.messenger) {
            for (const char* name : {"dunap/windows_hotkeys", "dunap/windows_audio"}) {
                _channels.push_back(std::make_unique<MethodChannel>(_context.messenger, name));
                const std::string channel = name;
                _channels.back()->setMethodCallHandler(
                    [this, channel](const dunap::engine::MethodCall& call,
                                    std::unique_ptr<dunap::engine::MethodResult> result) {
                        Record("received " + channel + " " + call.method + " " +
                               Describe(call.arguments));
                        result->Success();
                    });
            }
        }
        // Only the first step is played here; each later one starts from the reply callback of the
        // one before, so at most one call is outstanding.
        Next();
    }

    // Opens the file anew in append mode for each line, so the test process sees every line as
    // soon as it is written, in order with its own Append lines.
    void Record(const std::string& line) const {
        if (_record.empty()) return;
        std::ofstream out(_record, std::ios::app | std::ios::binary);
        out << line << "\n";
    }

  private:
    void Next() {
        if (_next >= _steps.size()) return;
        std::istringstream words(_steps[_next++]);
        std::string verb;
        words >> verb;
        // Asks the host for exit code 0, which the tests expect as the process exit code.
        if (verb == "exit") {
            Record("exit requested");
            _context.requestExit(_context.host, 0);
            return;
        }
        std::string channel;
        std::string method;
        words >> channel >> method;
        const EncodableValue arguments = ParseArguments(words);
        // A temporary channel object is enough for the outgoing call. The callback captures this,
        // so the application must outlive the reply.
        MethodChannel(_context.messenger, channel)
            .invokeMethod(method, arguments, [this, method](const MethodResponse& r) {
                if (r.isSuccess()) {
                    Record("reply " + method + " success " + Describe(r.value));
                } else if (r.isError()) {
                    Record("reply " + method + " error " + r.errorCode + " " + r.errorMessage);
                } else {
                    Record("reply " + method + " notimplemented");
                }
                Next();
            });
    }

    DunapHostContext _context;
    std::string _record;
    std::vector<std::string> _steps;
    size_t _next = 0;
    std::vector<std::unique_ptr<MethodChannel>> _channels;
};

std::unique_ptr<ScriptedApplication> application;

}  // namespace

extern "C" {

DUNAP_APP_EXPORT void dunap_app_main(const DunapHostContext* context) {
    application = std::make_unique<ScriptedApplication>(context);
    application->Start();
}

// Writes "shutdown", which the tests check after closing the window, then destroys the application
// and its channels.
DUNAP_APP_EXPORT void dunap_app_shutdown() {
    if (!application) return;
    application->Record("shutdown");
    application.reset();
}

DUNAP_APP_EXPORT void dunap_app_report_platform_error(const char*) {}
}
