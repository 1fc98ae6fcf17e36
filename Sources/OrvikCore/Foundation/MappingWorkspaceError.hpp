// The error of every refused request of the mapping session: one complete user-facing sentence, kept
// exactly as given and shown verbatim by whoever reports it (the front end's "command-result", the
// tablet's replies). It sits in the foundation because the Cubase project session and expression-map
// import refuse their requests with it too, and neither may depend on the workspace.
#pragma once

#include <exception>
#include <string>

class MappingWorkspaceError : public std::exception {
public:
    explicit MappingWorkspaceError(std::string description) : description(std::move(description)) {}

    const char* what() const noexcept override { return description.c_str(); }

    const std::string description;
};
