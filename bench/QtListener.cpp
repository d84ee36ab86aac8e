// bench-qt-listener: the least a Qt server does before its first client: an application object
// and a listening QTcpServer. The interface's start-up and idle memory are measured against it.
//
// usage: bench-qt-listener PORT
#include <QCoreApplication>
#include <QTcpServer>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    QTcpServer server;
    if (!server.listen(QHostAddress::AnyIPv4, quint16(QByteArray(argv[1]).toUShort())))
        return 1;
    return QCoreApplication::exec();
}
