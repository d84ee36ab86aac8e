#pragma once

#include <QString>
#include <exception>

// An error that ends an operation and carries the text shown to the operator or logged.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// A text that should have been a number or a date and is not.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
