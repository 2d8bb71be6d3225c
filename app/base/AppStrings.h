#pragma once
// Texts of the app's string table (main bundle, default table) and "%@" formats filled in
// order; an argument is inserted as it is (a "%@" inside it stays). Main thread.
#include <string>
#include <vector>

std::string appString(const std::string& key);
// `format` with its "%@" replaced by the arguments in order; missing arguments leave "".
std::string fillFormat(std::string format, const std::vector<std::string>& arguments);
std::string appFormat(const std::string& key, const std::vector<std::string>& arguments);
