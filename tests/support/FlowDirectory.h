// A fresh directory for counter and resume files, removed with everything in it at the end, and
// small helpers to write and read its files whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace korv_test {

class CFlowDirectory {
public:
    CFlowDirectory() {
        char pattern[] = "/tmp/korvflowXXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            m_dir = pattern;
        }
    }
    ~CFlowDirectory() {
        if (!m_dir.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_dir, error);
            if (error) {
                ADD_FAILURE() << "could not remove " << m_dir << ": " << error.message();
            }
        }
    }
    CFlowDirectory(const CFlowDirectory&) = delete;
    CFlowDirectory& operator=(const CFlowDirectory&) = delete;

    bool Made() const { return !m_dir.empty(); }
    // The flow path: the directory with its separator, as callers give it.
    std::string Prefix() const { return m_dir + "/"; }
    std::string Path(const std::string& name) const { return Prefix() + name; }

    void Write(const std::string& name, const std::string& content) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << content;
    }
    // The whole file, or "<missing>".
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        if (!in) {
            return "<missing>";
        }
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& name) const {
        struct stat st;
        return stat(Path(name).c_str(), &st) == 0;
    }
    // The count of a counter file ("phase,count" on its first line), -1 when it holds no line.
    int Count(const std::string& name) const {
        std::ifstream in(Path(name));
        int phase = 0;
        int count = -1;
        char comma = 0;
        in >> phase >> comma >> count;
        return in && comma == ',' ? count : -1;
    }

private:
    std::string m_dir;
};

} // namespace korv_test
