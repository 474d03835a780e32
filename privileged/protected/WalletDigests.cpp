#include "privileged/protected/Wallets.h"

// The wallets whose storage is protected, by the digest of their identifier. Each line
// names its wallet; the identifiers themselves are not kept. Chromium identifiers include
// those the Edge store gives the same wallets.

namespace vantle::ProtectedData {

const std::unordered_set<std::string_view>& chromiumWalletDigests() {
  static const std::unordered_set<std::string_view> digests{
      "236d1c2349dcbf080a5ee149888b545ecad6b43dc560360f06be2aac4069e5ce",  // MetaMask
      "c06a3fb3f18f6f06ab8a6d27d73079f6120ee9fed1cec418799070da1f380bb1",  // MetaMask Beta
      "9097564df3d3cbccb27493dcab7e48fa1d5b3c72c1a3d6d7a2f7d871250724ae",  // MetaMask Flask
      "6c77888d7a8eb5be815c4b44b8ad07bacd353042f92f4a9c5c53d8a3ac305650",  // MetaMask (Edge Add-ons)
      "457bbba6087abd61ed26c6db18f9258fdcd508b3ad34481afef7a7d49ae44ea7",  // Phantom
      "e139dacc4ebc09c23a854fc51bb619e4bd163a777a08481a0c1b05ef22a2044e",  // Coinbase Wallet
      "0c95ff4a29972e157119e75189d502b410884f50cbe6df1acb512ccd7b60ac9c",  // Trust Wallet
      "fdbcc88c100d3fd0baf5888d6e69e9f60abb46ab9634d6b18682c1ca575654fa",  // Rabby Wallet
      "16060af3d5f73a20397cf2fbff94071adac10903d0973530265eb6ebc739af7d",  // Keplr
      "d45d90a757cafa9e567b03796bdd1f37cbac46d9ac80b3f0d0d73c660a431181",  // Keplr (Edge Add-ons)
      "0968fd7a8577f69abf6eff96cf02bd1652952230a0a883efc8b2b70af6d454fe",  // TronLink
      "7b233a451838ef932122ea9cf062367ffe6b2d7814ce6a70477e8fe4f39048c2",  // Binance Wallet (Binance Web3 Wallet)
      "05cf49b3dcc0c900cc117a56dd6489e7804fa97c524319eafeaab36c48859a44",  // Binance Chain Wallet (legacy)
      "7ed4974fa52e80026ebdf8d199060189191be1c27191afd975f8d4c6cb25f9e4",  // OKX Wallet
      "f6aea63722848fd2e3c87d0a2c57a52087ce72ba7364fa88144e3c38532b78e9",  // OKX Wallet (Edge Add-ons)
      "82ea7fe5283acdb80b87e3346d7e39e1b06e0d0a61dcf261cdb37d670f9b4847",  // Ronin Wallet
      "81d1be83e1e517a7ddb28d2eaf03456f3917901aaea7de55fd0cb0f988f7c75b",  // Ronin Wallet (Edge Add-ons)
      "e5e3d9c385dd6a06b1daa03fb0ca2f26d6bacd7179ff9c36e1309ce730b86477",  // Solflare
      "7f7a23670eb287564aabe14dbbda8f2a88f4c26310390ef7905198cb2512f787",  // Exodus Web3 Wallet
      "e7f6bfb66b568de853c5f0bad9ec33f9c68bc6d3bdcb412fd46e199ee235eded",  // Backpack
      "af9d4616d22d91d651492edbc0f3be6ad6e2c43b05dc62bcdb0384aad93c4ab8",  // Slush (formerly Sui Wallet)
      "3c5fc2147981d472e621602caaa6fa2afc8150b941d4444d033598862cf48011",  // Petra (Aptos)
      "da7333b15f7b18e139281d6a78f0d5c10003cfcaa7fe8cd10794d4edc69d9084",  // Martian (Aptos/Sui)
      "c830d8ad731267cbe6e3fdd4dc718d18a8c6d03ba415c9ee60ce93e53b0ba264",  // Argent X / Ready (Starknet)
      "072cf52ceffb66572f3e9da0f520c29e532da00bed3880a70487bda24e8e2540",  // Argent X (Edge Add-ons)
      "7301cec1871fe9f59326a0c0bac0129e5923a14424985d2c42820d09a4109bbd",  // Braavos (Starknet)
      "d6f68b0ff8e383e3f8ce7d7b680ed190dc5239ddc0d2f3f04d8d2db040a0ede2",  // Braavos (Edge Add-ons)
      "641b30f55c707fcd89fc18c4d8c8560a7f42386e639d4ea7f0fb0b8e21373c1f",  // Yoroi (Cardano)
      "939fb6f2a67d5b988e7378988363ecd7a394fceec31056ed8151054bc981ea57",  // Yoroi (Edge Add-ons)
      "98de2c74f85de4a080048b455947cbb19abb654af2d89a45024adbf5ac8d15a6",  // Nami (Cardano)
      "701beb8085df6d56114489a5763bb9a526f7ce0e05affaf444d42c8356182e16",  // Eternl (Cardano)
      "7ac5cdf8c0304d3669fc4716822be6cee0be9543374ffb7631ea0d8efbe80f54",  // Lace (Cardano)
      "b7daeb30a28dfc57cb96d46d1a70dd9d500f251fd1e57b1cbf45cf53b076a8f1",  // Typhon (Cardano)
      "5c13978017af654131122a3b7813e1948b67fdb106395500164d9f43e1ee122b",  // Flint (Cardano)
      "d8acc02ca08e5e4e7c895289256194aaef23964b3c7834155c144d3f79e17395",  // GeroWallet (Cardano)
      "afc1657dfa4508cb1524faa1f735926d1df46dba3821ff9d96627080037fcb32",  // NuFi
      "2323fb0f2e697e90a03ced838c4fbb193d0769e041ef68353ea25cc463a12d6c",  // Begin (Cardano)
      "9a515f389a35b3fd9dbaad7ea806d2b5145a55168139c1e445dfdbfff2a88e5f",  // VESPR (Cardano)
      "7291b6bc431a43f4ee38b23cde4e074cd3784a9764e2318c51b20c4c53d75063",  // Temple (Tezos)
      "da6d3fab11d6ad615ea2cc70ec2e35f98d1f54393089ce02f1e00422019420c5",  // Leap (Cosmos)
      "1e49f207d3e2ba1975c15454b1b1e847d313c21eefd9e6473ccbfaabc0285495",  // Ctrl Wallet (formerly XDEFI)
      "49a935e40e34638e94c6ac9205b456a22801d9df6f99947545a2a45300da2d93",  // Coin98
      "6ea11db7a23a08f6c0a27e4590b032ec3d9959d4abbabdec4c02c961b4a7fc36",  // Enkrypt
      "054490f28f0d3036f3c42583713cead8f95bc66258713fee918d61ef24afcaa0",  // Enkrypt (Edge Add-ons)
      "e7f95a0be1ba297d9565edd2cc0558efd46857816cf6bef452ca021898c3357c",  // Zerion
      "4a163d959b4d8b8692742d31ecab371adcd2fd560329b56ecb8b9126906589af",  // Bitget Wallet (formerly BitKeep)
      "1c9163189e844d98a382b1a1c315193f067545c9e08f0b01faa5fef28bff510e",  // Crypto.com Onchain (DeFi Wallet extension)
      "b0fd706049951b5f8845d34db4957f8b0f3d64be6a9061762f955bfe92a4ff83",  // Core (Avalanche)
      "24f4a0a541490aaefc23d8b667d9db8ad451cbd7dcbba00f2527b60a2613560c",  // Talisman
      "c5ba81d486db388298fc6df0f4610f26d7af75392a56b183e0f7ae3c7413fc67",  // SubWallet
      "37c3731cf4d0ed4b632b1bb5219ce30043b49ae3f1c3abd3e39248d7616705ca",  // polkadot{.js} extension
      "6c78c1b72ce51bb62a80a8c8becafcfab0f9c0732cc4407666a4a837a4837f8f",  // Cosmostation
      "6f1d8db7106ded0b70b87c077e37186037c5d6aebfe3d5ff464fb173f869514f",  // MyTonWallet
      "8484221dfd00dfb0a5dccb0e035d5097e2752c4ff5ea1610e85313fb95b0b771",  // Tonkeeper
      "b1bb27f08f466820bf5803c00876c29e304cbb07df784be0a69e14246a3585f2",  // OpenMask (TON)
      "5af355c29b412852bb83da46dc419ee0056bee769652f61870ea71a8fccfaeff",  // TON Wallet
      "cfadd0fb037e1a70ec5d887e8b55b8971ad79fafc9c69c51c189fd18eacd5c5c",  // SafePal
      "5a994c3dcab5c805825cf0084b24a74cc785f7ab88fac9ff026cb4510bd3a1b1",  // TokenPocket
      "58e9b16463ebc725fa06927bdbebe3a8aec5a87572c9105490688b8c9ed97e1d",  // Rainbow
      "ca1dabc0ca6c65ee7ece73a505128f5c21996e53f6411ba919eb06d521a92bf7",  // Frame Companion (Frame desktop wallet)
      "a3a0c5cd9e728c950fbd2c704ed2f8bb7638c2fb88d574be4cd8b8b7741ee0eb",  // Taho (formerly Tally Ho)
      "bd6fa2745786fd6b6a22c2bf931b8ccf6f9d0b0bad1b55d2b963620d4fa8387e",  // Uniswap Extension
      "f395f05735f18cd7b7b630f8fa224a97d7371cf472ed71cb70c1d809a4d673b5",  // Leather (formerly Hiro Wallet)
      "fc2500db4fed3fdcd31968aecbde501f8909abca65f9fcd2374f86e082778b53",  // Xverse
      "655aca5197f03a5672bd0f98b32b516e8e500a184890fbfea6cb59dfa9d92d82",  // UniSat Wallet
      "4c34d6534d8712bb7d4e6046b33e573a3ef5419aaa117189a296de5a7fe71141",  // Magic Eden Wallet
      "b552892aa933e42bc5371c5aa4b4daded27936c043fcbba3b7e928c67cee7d8e",  // Station (Terra)
      "05b913113c7b209dc974633b2f85ec24e69540f2aca44c0d964065e140e6cab6",  // Station (Edge Add-ons)
      "0ecc024d8260694588a1ca5059bca2802d8594902ea18d3f0d68f69c887c7638",  // Galaxy Station
      "31497d3c5083cb3949f40f795e38268e4ec3a9d2999586c5abdafdfaeb36665a",  // Math Wallet
      "4467198c8ffb192bb5782e730d8db7d312b923e5c70af089a3ed0e551897de9e",  // Math Wallet (Edge Add-ons)
      "481c38331739261484b3812dfa7ce899b7d8d31b6e3ca3b29310d36b79bf3cdf",  // Guarda
      "839eb8389682c393b840d30a1025e05f2bb59c87f6abf77120047b50cfe5c123",  // Atomic Wallet
      "473b973c463c34348e2fa430e6556d77f5429d51b5eb451ba2e7da10cca77a84",  // OneKey
      "939f0a09e05d3a6687c10e5a85e131a646f7d15fff11e5d3869fa243a9d3eab9",  // OneKey (Edge Add-ons)
      "3a83be731f3b8557fe940e2ad8ffc4fe4114f7603c4bc3f5ee8c57aa67f04a6b",  // OneKey (legacy extension)
      "a1ecf6753a231f0b9f2e671dd3ff2cb3ca76f23338c9813b27250e58156f3f20",  // Nightly
      "ea3f956b26a1dfc1d5f2967b9272e0909c1549eda76ff4acdd836ee8c6824e8d",  // Bybit Wallet
      "22ba160a34950461e0f824cc2f15ad3c58a90160b6f1cc72acb7c42113461701",  // Gate Wallet
      "a3bfc9451f4d7d7ff8e23fc4cab82d52d205b40cca7f64ea52f871553779a75a",  // Kaia Wallet (formerly Kaikas)
      "b8f3784dd3405e46d254da4ef3443932264fb92b2c3f8af25f3fb0cb7e0e5a76",  // HashPack (Hedera)
      "887aed56167d5eb5c48ddf78db3cb3ca1e4b11a42c81537ca2c21f7fa7e3c866",  // Blade Wallet (Hedera)
      "6d64296731d93c0d69a79f66a1f956adbff3c282058267f084d894d7440c6f49",  // Sender (NEAR)
      "09a1a9c629e5c34fd7ff0608c2987747051b17d70e98781623e67dee26351988",  // Suiet (Sui)
      "1c6cbb8f614df1abecd74e2b6058f3b1ebd1273b9ffdcbc4fb75abc9d7c8e849",  // Ethos (Sui)
      "0194c07603a6c3bdc4ae274330384ffd7d5a8a5428b9ad1a4d36739d3a097435",  // Pontem (Aptos)
      "98043206e5659fa5ef1fc73eca893a400e343bd5bbeabdde06d0dfc4b985b8b2",  // Keeper Wallet (Waves)
      "6069a24f3a10e886e7157916b066e9a09b7f1c6766230221b3dfe2c8e003ff10",  // Auro Wallet (Mina)
      "2260cbf2b30f59a7ca1a897dcd42cb560c8bea261ff84b2e0fef757a6c3285ed",  // Liquality Wallet
      "37e5676af3a9b83ed3ee795ea16481788eeb6a7414d532d5f1076b6fcfc20889",  // MEW CX (MyEtherWallet)
      "8511709deb0f1650de41c2558c5844da98ab4af9562bcea284b4096e362bc093",  // Nifty Wallet
      "cecf6a9c59c2f4010c51fa22f56f2d66f5fd238562dc7d709bcf280a7ba0dd6d",  // Jaxx Liberty
      "a4c622b75a8d882f386c0b465526cb3ddccc2fe8674b2d0bb3cb58c7c70210cf",  // Wombat
      "64d1d2fe7ddf970efd9389aea9d0cfa1ca86292947d47c6b163b12f8ffd58ef3",  // Oxygen (Atomic Crypto Wallet)
      "e1d7dcb75b7d472ad510bdb4f5133afe706d61913f6c2f479e4f0432f1e9c604",  // Pali Wallet (Syscoin)
      "728c5e6e2a659b92249ab0bb73d7c459f4656e72c35a94ef6439ab23541674c9",  // CLV Wallet (formerly Clover)
      "c7271425d1c2d522ee67e695136db6d474d722e61e3222a8d6a69e4bdb3838d6",  // Sollet (Solana, legacy)
      "5e85216033a225e10bb7ce9a8656a7756b01de1af4e599151623a22871c9f3fe",  // Slope (Solana, legacy)
      "0fcee0a8a2afb39072ec0f21a913dbb16747b937ffaea997016ff04536c9952e",  // Glow (Solana) (Edge Add-ons)
      "c11e223f92ddaa7e4f2e0520608685b170011321f3ed9db545dcae006d6f54d3",  // Harmony (ONE) Wallet
      "e72dc19c9373dca277b2c40f792ed237c1103a878fa0f910ea999ef6d5b2202b",  // ZilPay (Zilliqa)
      "e4f2efeadbdb742caa012bb56c995e313947917c3e9a0185b624fe17f17a24ed",  // MultiversX DeFi Wallet (formerly Maiar)
      "a3a4aa81e9c2c5bbbc8cf7b1ba68d57f22760892916f4d9b209cd6b92e7aafd1",  // EVER Wallet
      "df670827f140a7710542ce6294c56ebd1abfbe38788a35563ee666829426fa00",  // KardiaChain Wallet
      "bb554349149678157e503bd57b08b45185008dff95774d0090dc156143bbbbaa",  // Polymesh Wallet
      "14118cd2a04b3b187fd96766813ec0f478a943bfc836ef2e3068c6a21226637a",  // ICONex
      "af2f9b625709718283c41eacbe280d76cc4ec70533f825a278b83942db826826",  // NeoLine (NEO)
      "329dea433b9a17b1181fb00846db0a10907a64045e3d083ad0357f969965d67b",  // Goby (Chia)
      "f7090be7684a7a75d7cff2a1556239c6d51e91106a0a3b7ea50fa854e77c8e9e",  // Finnie (Koii)
      "35106a8b6407bf4903029c51bf3ab4edfe530137e0f31066ad9520466ac12341",  // BOLT X
      "f7fc590e67a877a25944e4e0dd2bb8e5d12c7432b466a3e355a477a738b7c576",  // Leap Terra Wallet (legacy)
      "e61a23d9027afc3136ec19fb0f8593da181fd9147312240a417b7adf3f86fcfe",  // Nabox Wallet
      "309d8baffc585e8ddfa569a6c827b47c65ed8eaeec0d7c9f1e06344b0f593ae9",  // Brave Crypto Wallets (legacy component)
      "8cacedc6a6286387f70970f7e03b8ac33907e7ca7689eafbc7f23a21b0c9d178",  // Compass Wallet (Sei)
      "1b55cefc18d94a1318c7db68306729993466ebf19f397a6caf262dce6a6b0407",  // Frontier Wallet
      "fcbb184b9326f2795acf8064ed5a597f9ccb7e5a2c9eaaff01c38d5b659e4c78",  // HOT Wallet
      "49747bcc1f1e53823bd625dc80810a3bdc91fd002bfb0c6d4436e15ec454cfdc",  // Zeal
      "52c67f71f65000b71ceecf73a606e508a2dbec8cfd324248a62906a83b4dce1c",  // Ambire Wallet
      "54335d136c3d52a7849063542b96b45dde56122a8ea028db0496ccd01ceeabd1",  // Alby (Bitcoin Lightning)
      "fd070e1d2e9a24c3b7facffcc93e8c02bfc960c1bb39ce07338ab0b861994fa8",  // Fearless Wallet (Polkadot)
      "4b463964adde6a4f0969cc570f531a1f6577542af6912062545a85642ad92c64",  // PolkaGate (Polkadot)
      "248dcadd9ccbb9c5544f5f9c7f1ae86fa8b11a79613ef00ede832ef8af13483b",  // Oasis Wallet
      "ae4ef2c9501ebf1e5264e2ea2600ba9ae37c3e5caf227d6117a09ae659a6aa2a",  // Fordefi
      "d947e021f145f87a5305fbef6a54b3110544e29d6826a57a9975f8471b8b3066",  // Wigwam
      "6c2b03709a394b56b3ca8520c2edfaf8bfb835be2dfbb84b86d96d7798d7bffe",  // Halo Wallet
      "0be6939f69f695fe2730ce5a9b18ab60a90bc420398418ddf9acb7ef4627d8c3",  // Cypher Wallet
  };
  return digests;
}

const std::unordered_set<std::string_view>& firefoxWalletDigests() {
  static const std::unordered_set<std::string_view> digests{
      "ce84733ead38daa7c822e11172031b90a8c1afa029e97b120202ff9d294a1c1f",  // MetaMask
      "a246157c1e90f7a9cd4007a632bc2f1424f5c1ccf37141893d6f0654cad1fb2d",  // MetaMask Beta
      "c1376eab47cb9e03a886e6c12b09f027eb8a78fb84c073a97c7ea85e92d5f0c6",  // MetaMask Flask
      "268a02ec6c026f9119c539be095d9cf28afb4cd8e2cbaf11da769ab281b21071",  // Phantom
      "6859225ddefd61629e37a034f1f27efd97a5971b1a69cd53879493f3ef63d745",  // Solflare
      "6b0f6babbb81790dd97b8ddff12ab787d8748b269a8a635b09167b65b196f565",  // Keplr
      "d536965e0833bc553d1bc1058a5b94583d8747d334c16888a5453938f2ae3693",  // Braavos (Starknet)
      "bc41d70d731d4e0335e6c577f30468c841fadf883d12cd64cda6e4d0847c75f3",  // Argent X / Ready (Starknet)
      "2316b22a464674a9a9c523d721924a20ae69f1af6c837bcae2d2e0eac31179b3",  // Tonkeeper
      "d75f165247ed9fee1470778d5cbd5c3a4d0f4c68c5bc17a52a71bf2b6267e32f",  // MyTonWallet
      "8201dbc6334f5e9831ac8f27475041288427265d18d59671949d31f212ee9d32",  // Talisman
      "ce5b6d31d558ea31a6899edc5205708367302288afc0993e54b61d56da9e8c75",  // SubWallet
      "4499712a3dc85e4906da18bfb25acec2a50df42bdf4d109f5d927d49938de256",  // polkadot{.js} extension
      "0332d3649de49795f7074fa19aeda4f8d8f677adf66c736163b757894a3eb544",  // Enkrypt
      "3c1a0dfc249625eebf1a760e07a7379778b69091d3634dfb29e9e615a1efabb3",  // Taho (formerly Tally Ho)
      "504599ae07b4974fdbcde3586ca319fa91f912cabf9bd7de70ca3e1bc0ec422b",  // Temple (Tezos)
      "2907115e80c4db9c3e6258873e812aa9b2c1f5141a22d8ed10751f3cb0dd3656",  // Ronin Wallet
      "1cc2bbde8109ee93a06fb52a2364ef92ca454a2fde9999a78b965343d5fec627",  // Yoroi (Cardano)
      "16b79069b9be67309856bc41364bf6fdca535ef9783fa01217fe835fd730169c",  // Nightly
      "1802cfc84fa2aedd44ac7efbdfae6a0a5d128d149153fc01b2c031f3ceefe7be",  // Rainbow
      "f758c0ade84f7a93d09cbe7c6d9c15532bc336d3cf15d52c56563f081c97228d",  // Alby (Bitcoin Lightning)
      "306d0fc0eeeb74b3d040c32d22fee199905e5df19d60b473d262e41e58ce451e",  // Ambire Wallet
      "f6c94dd6e7008bdd134f3df52a54a7a5d31f1a1ee2940dbeadfad54aa6f9f1dc",  // Zerion
      "c72b82264bd388e1655da3abe5a1da609d0b6cff3ebf03efc34a1596e70ff5d4",  // Keeper Wallet (Waves)
  };
  return digests;
}

}  // namespace vantle::ProtectedData
