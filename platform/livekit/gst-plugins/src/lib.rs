// Nothing of its own: the package only pins the plug-ins it depends on.
