#pragma once
// A message as the manager prints it: the JSON text with the value of every
// member that carries a secret ("appPassword", "dbPassword", "pwd", "password",
// "cert", "key", at any depth) replaced by "***".

#include <string>

// `text` is not changed. An undecodable text is described, not printed.
std::string MaskedJson(std::string const& text);
