// A fresh directory for counter and resume files, removed with everything in it at the end, and
// small helpers to write and read its files whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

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
            std::string command = "rm -rf '" + m_dir + "'";
            if (system(command.c_str()) != 0) {
                ADD_FAILURE() << "could not remove " << m_dir;
            }
        }
    }
    CFlowDirectory(const CFlowDirectory&) = delete;
    CFlowDirectory& operator=(const CFlowDirectory&) = delete;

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

private:
    std::string m_dir;
};

} // namespace korv_test
