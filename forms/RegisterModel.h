#pragma once

#include "Register.h"

#include <QAbstractListModel>

#include <cstddef>
#include <string>
#include <string_view>

namespace kartoteka {

// The register and the list's view of it: one row per line, decoded from
// Windows-1250 only when a row is drawn, so a million lines cost no per-row
// copies. The model owns the register and hands it out only to read, so
// every change, the file's load among them, goes through here and the view is
// always told before and after; the save reads it from here too.
class RegisterModel : public QAbstractListModel {
    Q_OBJECT

public:
    // The most characters a row shows of its line. The register keeps every
    // byte; a row only has to fill the widest screen, and painting a row
    // costs as much as the text handed to the view, so a line of 10 MB would
    // otherwise take seconds to paint on every repaint.
    static constexpr std::size_t kShownLineLength = 4096;

    // `maxLines` is how many lines the register can take.
    explicit RegisterModel(std::size_t maxLines = Register::kDefaultMaxLines,
                           QObject *parent = nullptr);

    [[nodiscard]] const Register &studentRegister() const { return reg_; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    // The list asks for an index for every row it paints, hits or moves to;
    // this one answers without the base class's three virtual calls.
    [[nodiscard]] QModelIndex index(int row, int column = 0,
                                    const QModelIndex &parent = QModelIndex()) const override;

    // Adds the line as the last row. Throws what Register::append throws;
    // nothing changes then.
    void append(std::string_view line);
    // Removes the row at position (0 .. rowCount() - 1).
    void remove(int position);
    void clear();
    // Replaces every row with the file's lines. Throws what loadRegister
    // throws: a file that cannot be read changes nothing, and one with more
    // lines than the register takes leaves the lines that fit.
    void load(const std::string &fileName);
    // Writes every line to the file. Throws what saveRegister throws; the
    // rows never change.
    void save(const std::string &fileName) const;

private:
    void replaceWith(Register &&other);

    Register reg_;
    // Rows the view has been told about. It trails the register by one
    // during an append, which the register has to accept before the view may
    // hear of the new row (an insert, once announced, cannot be taken back).
    int rows_ = 0;
};

} // namespace kartoteka
