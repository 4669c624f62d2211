/*
 * Ties one plug-in name to an engine. A plug-in reaches the engine's host-side messenger through
 * the registrar and hands window-procedure hooks to the engine, which asks them about top-level
 * window messages.
 */
#pragma once

#include <string>

#include "standin_engine.h"

namespace dunap::standin {

// What a plug-in registers itself with.
class PluginRegistrar {
  public:
    PluginRegistrar(Engine* engine, std::string name) : _engine(engine), _name(std::move(name)) {}

    const std::string& name() const { return _name; }
    Engine* engine() const { return _engine; }
    dunap::engine::BinaryMessenger* messenger() const { return _engine->messenger(); }
    void RegisterTopLevelWindowProcDelegate(TopLevelWindowProcDelegate delegate) {
        _engine->AddTopLevelWindowProcDelegate(std::move(delegate));
    }

  private:
    Engine* _engine;
    std::string _name;
};

}  // namespace dunap::standin
