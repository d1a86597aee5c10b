#include "RegisterModel.h"

#include "Cp1250.h"
#include "RegisterFile.h"

#include <utility>

namespace kartoteka {

RegisterModel::RegisterModel(std::size_t maxLines, QObject *parent)
    : QAbstractListModel(parent), reg_(maxLines) {}

int RegisterModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : rows_;
}

QModelIndex RegisterModel::index(int row, int column, const QModelIndex &parent) const {
    if (row < 0 || row >= rows_ || column != 0 || parent.isValid()) {
        return {};
    }
    return createIndex(row, column);
}

QVariant RegisterModel::data(const QModelIndex &index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_) {
        return {};
    }
    return decodeCp1250(
        reg_.line(static_cast<std::size_t>(index.row())).substr(0, kShownLineLength));
}

void RegisterModel::append(std::string_view line) {
    reg_.append(line);
    beginInsertRows(QModelIndex(), rows_, rows_);
    ++rows_;
    endInsertRows();
}

void RegisterModel::remove(int position) {
    beginRemoveRows(QModelIndex(), position, position);
    reg_.remove(static_cast<std::size_t>(position));
    --rows_;
    endRemoveRows();
}

void RegisterModel::clear() {
    beginResetModel();
    reg_.clear();
    rows_ = 0;
    endResetModel();
}

void RegisterModel::load(const std::string &fileName) {
    // Read into a register of our own first: a file that cannot be opened then
    // leaves the list exactly as it was, selection and scroll position too.
    Register loaded(reg_.maxLines());
    try {
        loadRegister(loaded, fileName);
    } catch (const RegisterFullError &) {
        // The lines that fit replace the old ones, as they would have in
        // place; any other failure leaves the list as it was.
        replaceWith(std::move(loaded));
        throw;
    }
    replaceWith(std::move(loaded));
}

void RegisterModel::save(const std::string &fileName) const {
    (void)saveRegister(reg_, fileName);
}

void RegisterModel::replaceWith(Register &&other) {
    beginResetModel();
    reg_ = std::move(other);
    rows_ = static_cast<int>(reg_.count());
    endResetModel();
}

} // namespace kartoteka
