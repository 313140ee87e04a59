#pragma once
// What a program that holds a certificate does so that its secrets (the
// password, the private key) never outlive the run: no core dump, no copy
// left in memory it frees, none in the environment its helpers inherit.

#include <optional>
#include <string>

// The process undumpable (no core file, no ptrace by the same user, /proc
// files of its own closed to others) and the core limit zero, before any
// secret is read. False when the system refused either.
bool ProtegerSegredos();

// The bytes overwritten in a way the compiler cannot skip, then emptied.
void Apagar(std::string& segredo);

// The variable's value, if set; its bytes in the environment are overwritten
// and the variable removed, so that no process started later inherits it and
// /proc/PID/environ no longer shows it.
std::optional<std::string> TirarDoAmbiente(const char* nome);
